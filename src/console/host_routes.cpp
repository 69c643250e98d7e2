#include "console/host_routes.h"

#include "core/thread_start.h"

#include <fmt/format.h>
#include <system_error>

namespace webview {
namespace {

using host_commands::ChromeHandles;

// A Chrome command over the web console's Chrome slot and port.
CommandHandler
chrome_command(std::function<CommandResult(const host_commands::Json&, ChromeHandles)> command) {
    return [command = std::move(command)](const CommandCall& call) -> std::optional<CommandResult> {
        if (!call.context.chrome_bridge || !call.context.chrome_port) {
            return CommandResult::failure("Chrome 通道未初始化");
        }
        return command(call.args, {*call.context.chrome_bridge, *call.context.chrome_port});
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

} // namespace

void add_host_commands(CommandTable& table, const HostSetup& setup) {
    for (const char* name : {"open_external_window", "open_url_in_webview", "open_client_popup"}) {
        table[name] = browser_command(setup.opener);
    }
    using host_commands::Json;
    const auto& chrome = setup.chrome;
    table["regression_ensure_chrome"] =
        chrome_command([chrome](const Json&, ChromeHandles handles) {
            return host_commands::regression_ensure_chrome(handles, chrome);
        });
    table["regression_check_login_cdp"] =
        chrome_command([chrome](const Json& args, ChromeHandles handles) {
            return host_commands::regression_check_login_cdp(args, handles, chrome);
        });
    table["regression_open_login_cdp"] =
        chrome_command([chrome](const Json& args, ChromeHandles handles) {
            return host_commands::regression_open_login_cdp(args, handles, chrome);
        });
    table["regression_close_chrome"] = chrome_command([](const Json&, ChromeHandles handles) {
        return host_commands::regression_close_chrome(handles);
    });
}

std::optional<CommandResult> start_worker(std::function<void()> thread_main) {
    try {
        thread_start::start(std::move(thread_main)).detach();
    } catch (const std::system_error& error) {
        return CommandResult::failure(fmt::format("启动后台任务失败: {}", error.what()));
    }
    return std::nullopt;
}

} // namespace webview
