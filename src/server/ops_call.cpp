/*
 * Turns the raw JSON arguments of an operations command into checked values and sets up its work
 * on the connected server. Readers hand back either a value or the refusal text that the reply
 * shows. A remote command goes through begin_remote first, which ties the request to one server
 * and one session; shell_of then wraps that session, and output_of and session_source run their
 * commands through the wrapper. Failures travel as return values, so a caller has to test each
 * result before using it.
 */
#include "server/ops_call.h"

#include "core/command_args.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "server/nginx_guard_text.h"
#include "server/whole_number.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace ops_commands {

std::shared_ptr<spdlog::logger> ops_log() {
    return logger::get("corvane::webview::ops_commands");
}

// Gives a copy of the text, so the result may outlive the arguments. A key holding "" counts as
// present; one holding 5 or null counts as absent.
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json& value = command_args::value(args, key);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// from_chars accepts no sign for an unsigned type, so after one "+" is dropped "++5" and "-5" both
// fail. It also stops quietly at the first foreign character: "12a" parses as 12 but leaves the
// end pointer short, which is why that pointer is compared. A lone "+" leaves an empty text and
// gives none.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, number);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        return std::nullopt;
    }
    return number;
}

namespace {

// A whole-number argument; `fallback` when absent.
std::expected<std::uint32_t, std::string> count_arg(const nlohmann::json& args,
                                                    std::string_view key, std::string_view field,
                                                    std::uint32_t fallback, std::uint32_t max) {
    const nlohmann::json& value = command_args::value(args, key);
    // Only a null value takes the fallback. A value that is there but unreadable is refused below,
    // so a mistyped limit never turns silently into the default.
    if (value.is_null()) {
        return fallback;
    }
    if (const auto number = whole_number::read(value, max)) {
        return static_cast<std::uint32_t>(*number);
    }
    return std::unexpected(whole_number::refusal(field, max, value));
}

} // namespace

// The rate is read first, so when both numbers are bad the refusal speaks of the rate alone.
std::expected<RateArgs, std::string> rate_args(const nlohmann::json& args) {
    const auto rate = count_arg(args, "rate", "速率", 10, nginx_guard::max_rate);
    if (!rate) {
        return std::unexpected(rate.error());
    }
    const auto burst = count_arg(args, "burst", "突发", 20, nginx_guard::max_burst);
    if (!burst) {
        return std::unexpected(burst.error());
    }
    return RateArgs{*rate, *burst};
}

Result<std::optional<ssh_source::Source>> session_source(const RemoteShell& shell) {
    auto output = output_of(shell, std::string(ssh_source::command));
    if (!output) {
        return fail(output.error());
    }
    return ssh_source::parse(*output);
}

// The two JSON types keep their objects in different containers, so the records pass through text
// and are parsed anew. The parse throws on malformed text, so this relies on the writer giving
// valid JSON.
nlohmann::json plain_value(const nlohmann::ordered_json& records) {
    return nlohmann::json::parse(strict_json::write(records));
}

CommandResult failed(const AppError& error) {
    return CommandResult::failure(error.to_string());
}

CommandResult failed(std::string message) {
    return CommandResult::failure(std::move(message));
}

namespace {

// "user@host:port", as the refusals name a server.
std::string server_text(std::string_view user, std::string_view host, std::string_view port) {
    return fmt::format("{}@{}:{}", user, host, port);
}

} // namespace

std::optional<std::string> other_server_refusal(const nlohmann::json& args,
                                                const SshConfig& connected) {
    const nlohmann::json& target = command_args::value(args, target_key);
    if (target.is_null()) {
        return std::nullopt;
    }
    const std::string live =
        server_text(connected.username, connected.host, std::to_string(connected.port));
    const auto host = text_arg(target, "host");
    const nlohmann::json& port_value = command_args::value(target, "port");
    // A missing port stands for 22 and a missing user for root, so a target with only the host "h"
    // matches a connection to root@h:22. A port that is present but unreadable, or above 65535,
    // gives none and is refused below instead of being taken for 22.
    const auto port = port_value.is_null() ? std::optional<std::uint64_t>(22)
                                           : whole_number::read(port_value, 65535);
    const std::string user = text_arg(target, "user").value_or("root");
    if (!host || !port) {
        return fmt::format("无法确认页面所选的服务器，已拒绝在当前连接的服务器 {} 上执行", live);
    }
    // Hosts are compared as plain text: a host name and the address it resolves to count as
    // different servers. The profile's name takes no part in the match and only dresses the
    // message.
    if (*host == connected.host && *port == connected.port && user == connected.username) {
        return std::nullopt;
    }
    const std::string chosen = server_text(user, *host, std::to_string(*port));
    const std::string name = text_arg(target, "name").value_or("");
    return fmt::format("页面所选的服务器 {} 未连接，当前连接的是另一台服务器 {}。"
                       "操作已拒绝，没有发往任何服务器；请先连接所选服务器。",
                       name.empty() ? chosen : fmt::format("「{}」({})", name, chosen), live);
}

std::expected<RemoteWork, std::string> begin_remote(const OpsCall& call, NeedsServer needs_server) {
    const OpsHandles& handles = call.handles;
    if (!handles.ssh->is_connected()) {
        return std::unexpected(std::string(not_connected_text));
    }
    auto config = handles.ssh->get_config();
    if (!config) {
        return std::unexpected(config.error().to_string());
    }
    if (auto refusal = other_server_refusal(call.args, *config)) {
        ops_log()->warn("[SSH] 拒绝 {}: {}", call.name, *refusal);
        return std::unexpected(std::move(*refusal));
    }
    // Opens with the same local settings that were just compared; fetching them again here could
    // reach a server that was never checked.
    auto session = handles.ssh->open_session(*config);
    if (!session) {
        return std::unexpected(session.error().to_string());
    }
    // Stays default-made under NeedsServer::No, so its fields then say nothing about the machine.
    ServerInfo server;
    if (needs_server == NeedsServer::Yes) {
        if (!handles.server_info->has_value()) {
            return std::unexpected(std::string(no_server_info_text));
        }
        // Copied into the request's own value, so a later detection does not change what this
        // command works with.
        server = **handles.server_info;
    }
    return RemoteWork{std::move(*config), std::move(*session), std::move(server)};
}

// The shell holds a reference to the session, not the session itself. It must not be used after
// the session is destroyed, nor after the RemoteWork holding it is moved elsewhere.
RemoteShell shell_of(SshSession& session) {
    return [&session](const std::string& command) {
        return ssh_manager::exec_command(session, command);
    };
}

// Only standard output is passed on. A command that ran but failed by its own account still
// succeeds here, with whatever it printed, possibly nothing.
Result<std::string> output_of(const RemoteShell& shell, const std::string& command) {
    auto output = shell(command);
    if (!output) {
        return fail(output.error());
    }
    return std::move(output->stdout);
}

std::string failure_text(std::string_view what, const AppError& error) {
    return fmt::format("{}: {}", what, error.to_string());
}

} // namespace ops_commands
