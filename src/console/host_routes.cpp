#include "console/host_routes.h"

#include "console/develop_commands.h"
#include "console/regression_worker.h"
#include "console/work_lane.h"
#include "core/command_args.h"
#include "core/thread_start.h"
#include "settings/token_cell.h"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

namespace webview {
namespace {

using host_commands::ChromeHandles;

// The Chrome and its port, taken out of the web console's slots while a command works on them.
struct HeldChrome {
    std::unique_ptr<ChromeBridge> bridge;
    std::uint16_t port = 0;
};

// A Chrome command over the web console's Chrome slot and port. Starting, attaching to and
// driving Chrome waits on a process and the network, so the command runs on a worker, in the
// lane of the one Chrome: it takes the bridge and the port along and puts them back when it
// ends, and the next Chrome command begins only then.
CommandHandler
chrome_command(std::shared_ptr<WorkLane> lane,
               std::function<CommandResult(const host_commands::Json&, ChromeHandles)> command) {
    return [lane = std::move(lane),
            command = std::move(command)](const CommandCall& call) -> std::optional<CommandResult> {
        if (!call.context.chrome_bridge || !call.context.chrome_port) {
            return CommandResult::failure("Chrome 通道未初始化");
        }
        lane->add(call.context.post, [command, args = call.args,
                                      bridge = call.context.chrome_bridge,
                                      port = call.context.chrome_port, reply = call.reply_later] {
            auto held = std::make_shared<HeldChrome>(std::move(*bridge), *port);
            return WorkLane::Job{
                .work =
                    [command, args, held] {
                        return guarded([&] { return command(args, {held->bridge, held->port}); });
                    },
                .end =
                    [bridge, port, held, reply](CommandResult outcome) {
                        *bridge = std::move(held->bridge);
                        *port = held->port;
                        reply(std::move(outcome));
                    },
            };
        });
        return std::nullopt;
    };
}

CommandHandler browser_command(host_commands::UrlOpener opener) {
    return [opener = std::move(opener)](const CommandCall& call) -> std::optional<CommandResult> {
        return host_commands::open_in_browser(call.args, [&opener](const std::string& url) {
            if (opener) {
                opener(url);
            }
        });
    };
}

// Where a worker's text-service requests go: the configured address with a copy of the token.
develop_manager::TextServiceTarget text_service_of(const IpcContext& context,
                                                   const http_client::Limits& limits) {
    return {.endpoint = context.text_service_url,
            .token = context.api_token ? context.api_token->text : std::string(),
            .limits = limits};
}

// An article step: handed to a worker of its own, which answers when the step ends.
CommandHandler develop_command(http_client::Limits limits) {
    return [limits](const CommandCall& call) -> std::optional<CommandResult> {
        if (!call.context.database) {
            return CommandResult::failure("数据库未初始化");
        }
        DevelopHandOver hand_over{.cmd = std::string(call.cmd),
                                  .args = call.args,
                                  .service = text_service_of(call.context, limits),
                                  .database = call.context.database};
        return start_worker([hand_over = std::move(hand_over), reply = call.reply_later] {
            develop_thread_main(hand_over, reply);
        });
    };
}

// One stage of the regression check: handed to a worker of its own with the Chrome debug
// port as it is now, which answers when the stage ends.
CommandHandler regression_command(const HostSetup& setup) {
    return [chrome = setup.chrome, limits = setup.text_service_limits](
               const CommandCall& call) -> std::optional<CommandResult> {
        if (!call.context.database) {
            return CommandResult::failure("数据库未初始化");
        }
        RegressionHandOver hand_over{
            .args = call.args,
            .service = text_service_of(call.context, limits),
            .database = call.context.database,
            .chrome_port = call.context.chrome_port ? *call.context.chrome_port : std::uint16_t{0},
            .use_cdp = command_args::flag(call.args, "use_cdp"),
            .bridge = chrome.bridge,
            .sites = chrome.sites};
        return start_worker([hand_over = std::move(hand_over), reply = call.reply_later] {
            regression_thread_main(hand_over, reply);
        });
    };
}

} // namespace

void add_host_commands(CommandTable& table, const HostSetup& setup) {
    for (const char* name : {"open_external_window", "open_url_in_webview", "open_client_popup"}) {
        table[name] = browser_command(setup.opener);
    }
    using host_commands::Json;
    const auto& chrome = setup.chrome;
    const auto lane = WorkLane::create();
    table["regression_ensure_chrome"] =
        chrome_command(lane, [chrome](const Json&, ChromeHandles handles) {
            return host_commands::regression_ensure_chrome(handles, chrome);
        });
    table["regression_check_login_cdp"] =
        chrome_command(lane, [chrome](const Json& args, ChromeHandles handles) {
            return host_commands::regression_check_login_cdp(args, handles, chrome);
        });
    table["regression_open_login_cdp"] =
        chrome_command(lane, [chrome](const Json& args, ChromeHandles handles) {
            return host_commands::regression_open_login_cdp(args, handles, chrome);
        });
    table["regression_close_chrome"] = chrome_command(lane, [](const Json&, ChromeHandles handles) {
        return host_commands::regression_close_chrome(handles);
    });
    table["regression_detect"] = regression_command(setup);
    for (const char* name : {"develop_find_inspiration", "develop_write_article",
                             "develop_remove_ai", "develop_auto_fix"}) {
        table[name] = develop_command(setup.text_service_limits);
    }
}

namespace {

// The workers still running, for the wait at closing.
struct LiveWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

LiveWorkers& live_workers() {
    static auto* workers = new LiveWorkers(); // never destroyed: workers may outlive main
    return *workers;
}

} // namespace

std::optional<CommandResult> start_worker(std::function<void()> thread_main) {
    LiveWorkers& workers = live_workers();
    {
        const std::lock_guard lock(workers.mutex);
        ++workers.count;
    }
    const auto one_less = [&workers] {
        const std::lock_guard lock(workers.mutex);
        --workers.count;
        workers.ended.notify_all();
    };
    try {
        thread_start::start([thread_main = std::move(thread_main), one_less] {
            thread_main();
            one_less();
        }).detach();
    } catch (const std::system_error& error) {
        one_less();
        return CommandResult::failure(fmt::format("启动后台任务失败: {}", error.what()));
    }
    return std::nullopt;
}

bool wait_for_workers(std::chrono::milliseconds limit) {
    LiveWorkers& workers = live_workers();
    std::unique_lock lock(workers.mutex);
    return workers.ended.wait_for(lock, limit, [&workers] { return workers.count == 0; });
}

} // namespace webview
