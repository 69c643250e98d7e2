#pragma once

#include "core/error.h"
#include "server/ops_commands.h"
#include "server/server_detection.h"
#include "server/ssh_session.h"
#include "server/ssh_source.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

// What every operations command shares: its call, argument reading, reply texts and the
// preamble of the commands that work on the server.
namespace ops_commands {

// The operations commands' log target.
std::shared_ptr<spdlog::logger> ops_log();

struct OpsCall {
    std::string_view name;
    const nlohmann::json& args;
    const OpsHandles& handles;
};

using OpsHandler = CommandResult (*)(const OpsCall& call);

// A text argument: present only when the key holds a JSON string (args that are not an
// object have no keys). Unlike command_args::text, an absent text is not "".
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key);

// Decimal digits with an optional leading "+", nothing else; none when the text is not such a
// number or does not fit.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);

// The "rate" and "burst" of a rate-limit command (10 and 20 when absent): each a JSON integer
// or decimal text (whole_number.h) within the guard's bounds, else refused naming the field.
struct RateArgs {
    std::uint32_t rate = 10;
    std::uint32_t burst = 20;
};
std::expected<RateArgs, std::string> rate_args(const nlohmann::json& args);

// Records written in field order, as a plain value: inside a plain reply their keys come
// out in ascending order like the reply's own.
nlohmann::json plain_value(const nlohmann::ordered_json& records);

// A failure whose message is the error's display text.
CommandResult failed(const AppError& error);
// A failure with this message.
CommandResult failed(std::string message);

inline constexpr std::string_view not_connected_text = "请先连接 SSH";
inline constexpr std::string_view no_server_info_text = "服务器信息未获取";

// A command's hold on the server: the settings it logged in with, a fresh session and, where
// the command needs it, the server that the last connect detected.
struct RemoteWork {
    SshConfig config;
    SshSession session;
    ServerInfo server;
};

enum class NeedsServer { No, Yes };

// The server a page command is meant for, as the page names its chosen profile with every
// server command: "ssh_target": {"host", "port", "user", "name"}.
inline constexpr std::string_view target_key = "ssh_target";

// Why a command naming one server must not run on the connected one: a sentence naming both;
// nothing when the arguments name no server or name the connected one (host, port and user
// alike).
std::optional<std::string> other_server_refusal(const nlohmann::json& args,
                                                const SshConfig& connected);

// The preamble, in this order: connected, the server the command names is the connected one,
// session opened (to the settings checked, even should they change meanwhile), server info
// present (when needed). The caller reads its arguments afterwards.
std::expected<RemoteWork, std::string> begin_remote(const OpsCall& call, NeedsServer needs_server);

// Runs commands on the session of one request; tests of the command logic script it.
using RemoteShell = server_detection::RemoteShell;
RemoteShell shell_of(SshSession& session);

// Where the request's session comes from, as the server reports it ($SSH_CONNECTION); nothing
// when it does not say. A failure to ask is an error: the lock-out guards cannot decide then.
Result<std::optional<ssh_source::Source>> session_source(const RemoteShell& shell);

// A command's standard output. A command that cannot run (SSH error, time-out, output too
// large) fails with the reason: a probe that did not run never reads as an empty answer.
Result<std::string> output_of(const RemoteShell& shell, const std::string& command);

// "{what}: {the error's display text}", for a reply that must say why a step failed.
std::string failure_text(std::string_view what, const AppError& error);

} // namespace ops_commands
