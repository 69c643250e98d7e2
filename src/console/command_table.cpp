#include "console/command_table.h"

#include "console/article_server.h"
#include "console/library_routes.h"

#include "analysis/seo_analyzer.h"
#include "analysis/site_analysis.h"
#include "analysis/site_scanner.h"
#include "core/command_args.h"

#include <fmt/format.h>

namespace webview {
namespace {

CommandResult from_reply(std::expected<std::string, std::string> reply) {
    return reply ? CommandResult::success(std::move(*reply))
                 : CommandResult::failure(std::move(reply.error()));
}

std::optional<CommandResult> start_analysis(const CommandCall& call) {
    return from_reply(seo_analyzer::start_analysis(*call.context.database,
                                                   command_args::text(call.args, "inputDir"),
                                                   command_args::text(call.args, "siteUrl")));
}

std::optional<CommandResult> scan_site(const CommandCall& call) {
    return from_reply(site_scanner::scan_site_reply(command_args::text(call.args, "inputDir")));
}

} // namespace

std::optional<CommandResult> handle_command(const CommandTable& table, const CommandCall& call) {
    const auto branch = table.find(call.cmd);
    if (branch == table.end()) {
        return CommandResult::failure(fmt::format("未知命令: {}", call.cmd));
    }
    return branch->second(call);
}

CommandTable default_command_table() {
    CommandTable table = {
        {"start_analysis", start_analysis},
        {"scan_site", scan_site},
        {"save_local_page",
         [](const CommandCall& call) -> std::optional<CommandResult> {
             return save_local_page(call.args, process_article_server());
         }},
    };
    add_library_commands(table);
    add_task_commands(table);
    return table;
}

ops_commands::OpsHandles server_ops_handles(const IpcContext& context) {
    return {
        .ssh = context.ssh_manager,
        .server_rules = context.guard_config_1,
        .server_info = context.server_info,
        .proxy_rules = context.guard_config_2,
        .db = context.database,
        .public_ip = {},
        .engine_install = {},
        .login_check = {},
    };
}

CommandHandler server_ops_handler() {
    return [](const CommandCall& call) -> std::optional<CommandResult> {
        return ops_commands::handle_ops_command(call.cmd, call.args,
                                                server_ops_handles(call.context));
    };
}

CommandTable host_command_table(const HostSetup& setup) {
    CommandTable table;
    add_host_commands(table, setup);
    return table;
}

CommandRoutes default_routes(host_commands::UrlOpener opener) {
    return CommandRoutes{.host = host_command_table(HostSetup{
                             .opener = std::move(opener), .chrome = {}, .text_service_limits = {}}),
                         .ops = server_ops_handler(),
                         .commands = default_command_table()};
}

} // namespace webview
