#include "console/command_table.h"

#include "console/article_server.h"
#include "console/library_routes.h"
#include "console/serial_worker.h"
#include "console/work_lane.h"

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

// The two folder commands read a whole site, so each runs on a worker of its own and answers
// when it ends.
std::optional<CommandResult> start_analysis(const CommandCall& call) {
    return start_worker(
        [database = call.context.database, input_dir = command_args::text(call.args, "inputDir"),
         site_url = command_args::text(call.args, "siteUrl"), reply = call.reply_later] {
            reply(guarded([&] {
                return from_reply(seo_analyzer::start_analysis(*database, input_dir, site_url));
            }));
        });
}

std::optional<CommandResult> scan_site(const CommandCall& call) {
    return start_worker(
        [input_dir = command_args::text(call.args, "inputDir"), reply = call.reply_later] {
            reply(guarded([&] { return from_reply(site_scanner::scan_site_reply(input_dir)); }));
        });
}

// What a server command works on in place of the UI-thread cells, and what they held when it
// began: only what the command changed is written back, so a change made meanwhile on the UI
// thread (the sync window's connect) is kept.
struct OpsCopies {
    ops_commands::OpsHandles handles;
    GuardConfig server_rules;
    std::optional<ServerInfo> server_info;
    GuardConfig proxy_rules;

    explicit OpsCopies(const ops_commands::OpsHandles& cells)
        : handles(cells), server_rules(*cells.server_rules), server_info(*cells.server_info),
          proxy_rules(*cells.proxy_rules) {
        handles.server_rules = std::make_shared<GuardConfig>(server_rules);
        handles.server_info = std::make_shared<std::optional<ServerInfo>>(server_info);
        handles.proxy_rules = std::make_shared<GuardConfig>(proxy_rules);
    }

    // UI thread.
    void write_back(const ops_commands::OpsHandles& cells) const {
        if (*handles.server_rules != server_rules) {
            *cells.server_rules = *handles.server_rules;
        }
        if (*handles.server_info != server_info) {
            *cells.server_info = *handles.server_info;
        }
        if (*handles.proxy_rules != proxy_rules) {
            *cells.proxy_rules = *handles.proxy_rules;
        }
    }
};

// The operations that neither reach the server nor touch the UI-thread cells, but read or
// write the database (the saved connections, the firewall's whitelist): they run on a worker
// of their own, one after the other in the order sent, so the UI thread never waits for the
// database.
bool uses_only_the_database(std::string_view cmd) {
    return cmd == "ops_ssh_load_profiles" || cmd == "ops_ssh_save_profiles" || cmd == "ops_wl_list";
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
    // One worker for all of them: a page's database commands keep the order it sent them in.
    const auto database_work = SerialWorker::create();
    add_library_commands(table, database_work);
    add_task_commands(table, database_work);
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

CommandHandler server_ops_handler(OpsHandlesSource handles_of) {
    // The program has one SSH connection, so one lane: two clicks never overlap on it.
    auto lane = WorkLane::create();
    auto database_work = SerialWorker::create();
    return [lane, database_work, handles_of = std::move(handles_of)](
               const CommandCall& call) -> std::optional<CommandResult> {
        ops_commands::OpsHandles cells = handles_of(call.context);
        if (uses_only_the_database(call.cmd)) {
            return database_work->add([cmd = std::string(call.cmd), args = call.args,
                                       cells = std::move(cells), reply = call.reply_later] {
                reply(guarded([&] { return ops_commands::handle_ops_command(cmd, args, cells); }));
            });
        }
        if (!ops_commands::works_on_server(call.cmd)) {
            return ops_commands::handle_ops_command(call.cmd, call.args, cells);
        }
        lane->add(call.context.post, [cmd = std::string(call.cmd), args = call.args,
                                      cells = std::move(cells), reply = call.reply_later] {
            auto copies = std::make_shared<OpsCopies>(cells);
            return WorkLane::Job{
                .work =
                    [cmd, args, copies] {
                        return guarded([&] {
                            return ops_commands::handle_ops_command(cmd, args, copies->handles);
                        });
                    },
                .end =
                    [cells, copies, reply](CommandResult outcome) {
                        copies->write_back(cells);
                        reply(std::move(outcome));
                    },
            };
        });
        return std::nullopt;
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
