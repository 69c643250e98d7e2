#include "server/ops_call.h"

#include "core/command_args.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "server/nginx_guard_text.h"
#include "server/whole_number.h"

#include <charconv>
#include <limits>

namespace ops_commands {

std::shared_ptr<spdlog::logger> ops_log() {
    return logger::get("corvane::webview::ops_commands");
}

std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json& value = command_args::value(args, key);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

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
    if (value.is_null()) {
        return fallback;
    }
    if (const auto number = whole_number::read(value, max)) {
        return static_cast<std::uint32_t>(*number);
    }
    return std::unexpected(whole_number::refusal(field, max, value));
}

} // namespace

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

std::optional<ssh_source::Source> session_source(const RemoteShell& shell) {
    return ssh_source::parse(output_or(shell, std::string(ssh_source::command), ""));
}

nlohmann::json plain_value(const nlohmann::ordered_json& records) {
    return nlohmann::json::parse(strict_json::write(records));
}

CommandResult failed(const AppError& error) {
    return CommandResult::failure(error.to_string());
}

CommandResult failed(std::string message) {
    return CommandResult::failure(std::move(message));
}

std::expected<RemoteWork, std::string> begin_remote(const OpsHandles& handles,
                                                    NeedsServer needs_server) {
    if (!handles.ssh->is_connected()) {
        return std::unexpected(std::string(not_connected_text));
    }
    auto session = handles.ssh->open_session();
    if (!session) {
        return std::unexpected(session.error().to_string());
    }
    ServerInfo server;
    if (needs_server == NeedsServer::Yes) {
        if (!handles.server_info->has_value()) {
            return std::unexpected(std::string(no_server_info_text));
        }
        server = **handles.server_info;
    }
    return RemoteWork{std::move(*session), std::move(server)};
}

RemoteShell shell_of(SshSession& session) {
    return [&session](const std::string& command) {
        return ssh_manager::exec_command(session, command);
    };
}

CommandOutput run_or(const RemoteShell& shell, const std::string& command, CommandOutput fallback) {
    auto output = shell(command);
    return output ? std::move(*output) : std::move(fallback);
}

std::string output_or(const RemoteShell& shell, const std::string& command, std::string fallback) {
    return run_or(shell, command, CommandOutput{std::move(fallback), {}, 0}).stdout;
}

} // namespace ops_commands
