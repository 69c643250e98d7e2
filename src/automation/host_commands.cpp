/*
 * Runs the commands that open addresses in the default browser and drive a Chrome through its
 * debug port, each answering with a CommandResult. regression_ensure_chrome comes first: it fills
 * the caller's bridge and port through the references in ChromeHandles. The login commands then
 * borrow that bridge and give up at once when it is null, and regression_close_chrome empties both
 * again. A set bridge goes with a port and a null bridge with port 0, so the two must be changed
 * together. The handles are used here without a lock, so commands on the same handles must not
 * overlap.
 */
#include "automation/host_commands.h"

#include "automation/chrome_profile.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/web_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace host_commands {
namespace {

std::shared_ptr<spdlog::logger> console_log() {
    return logger::get("corvane::webview");
}
std::shared_ptr<spdlog::logger> site_log() {
    return logger::get("corvane::modules::ai_cdp");
}

// Whether something accepts connections on the loopback port (bounded, never spoken to).
bool port_is_taken(std::uint16_t port) {
    // Non-blocking, so connect returns at once and the poll below sets the longest wait.
    // Close-on-exec keeps the descriptor out of a program that another thread starts meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // With no socket there is nothing to probe with; the port counts as free and the launch is
        // still tried.
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // EINPROGRESS means the connection is still being made. Any other error, such as a refused
    // connection, leaves `taken` false.
    if (!taken && errno == EINPROGRESS) {
        pollfd ready{fd, POLLOUT, 0};
        int failure = 0;
        socklen_t length = sizeof failure;
        // A socket also turns writable when its connection fails, so POLLOUT alone proves nothing;
        // SO_ERROR is 0 only if the connection was made. When 1000 ms pass without an event, poll
        // returns 0 and the port counts as free.
        taken = ::poll(&ready, 1, 1000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    }
    ::close(fd);
    return taken;
}

// `told` is what the page shows: one sentence saying what to do.
CommandResult launch_failed(std::uint16_t& port, const std::string& told) {
    // Every failed end of regression_ensure_chrome passes through here, so the log, the reply and
    // the caller's port agree. The bridge is not touched because it was already reset at the start
    // of that command.
    console_log()->error("[regression] 启动 Chrome 失败: {}", told);
    port = 0;
    return CommandResult::from_json(Json{{"error", told}, {"port", 0}, {"status", "error"}});
}

} // namespace

CommandResult open_in_browser(const Json& args, const UrlOpener& opener) {
    const std::string url = command_args::text(args, "url");
    // An empty address ends quietly, without the warning that a refused one gets below.
    if (url.empty()) {
        return CommandResult::empty();
    }
    // What was checked is what opens: the address as parsed.
    const auto address = web_address::parse(url);
    if (!address) {
        console_log()->warn("只在浏览器中打开 http 或 https 地址，已忽略: {}", url);
        return CommandResult::empty();
    }
    console_log()->info("在默认浏览器中打开: {}", address->href);
    opener(address->href);
    return CommandResult::empty();
}

CommandResult regression_ensure_chrome(ChromeHandles chrome, const ChromeCommandSetup& setup) {
    // Emptied first, so each failing return below leaves no bridge and port 0, and the old bridge
    // is gone before the same port is tried again.
    chrome.bridge.reset();
    chrome.port = 0;
    const std::uint16_t port = setup.bridge.port;

    // A failed connect is no error yet; it only leads on to a launch. It has to come before
    // port_is_taken, which would count a running Chrome as a taken port too. The status
    // "connected" or "launched" tells the caller which way was taken.
    if (auto attached = ChromeBridge::connect(port, setup.bridge)) {
        chrome.bridge = std::move(*attached);
        chrome.port = port;
        console_log()->info("[regression] 复用已有 Chrome, port={}", port);
        return CommandResult::from_json(Json{{"port", port}, {"status", "connected"}});
    }
    console_log()->info("[regression] 无法连接 port={}，启动新 Chrome", port);
    // The port answers but not as Chrome's debug port: another program's, left alone.
    if (port_is_taken(port)) {
        return launch_failed(
            chrome.port,
            fmt::format(
                "端口 {} 已被其他程序占用（不是 Chrome 调试端口），请关闭占用它的程序后重试",
                port));
    }
    std::this_thread::sleep_for(setup.pause_before_launch);

    const auto profile =
        setup.profile_dir.empty() ? chrome_profile::default_dir() : setup.profile_dir;
    // The directory has to be ready before launch, which is given the same path. The advice to
    // delete it or change its owner is added to this failure only.
    if (auto prepared = chrome_profile::prepare(profile); !prepared) {
        return launch_failed(chrome.port, prepared.error() + "，请删除它或改为当前用户所有后重试");
    }
    auto launched = ChromeBridge::launch(profile, setup.bridge);
    if (!launched) {
        return launch_failed(chrome.port, launched.error());
    }
    // The handles are filled only now that the launch has succeeded. The port is the one in
    // setup.bridge, the same settings that launch was given.
    chrome.bridge = std::move(*launched);
    chrome.port = port;
    console_log()->info("[regression] Chrome CDP 已启动, port={}", port);
    return CommandResult::from_json(Json{{"port", port}, {"status", "launched"}});
}

// Each reply carries "logged_in". An "error" beside it means that the check could not be
// completed, while false without one means that the check ran and did not find a login.
CommandResult regression_check_login_cdp(const Json& args, ChromeHandles chrome,
                                         const ChromeCommandSetup& setup) {
    const std::string client = command_args::text(args, "ai_client");
    if (!chrome.bridge) {
        return CommandResult::from_json(Json{
            {"error", "Chrome未启动，请先调用 regression_ensure_chrome"}, {"logged_in", false}});
    }
    const AiSite site = ai_cdp::resolve_ai_site(client, setup.sites);
    site_log()->info("[ai_cdp] 检测 {} 登录状态，导航到 {}", site.name, site.chat_url);

    // The lambda borrows `site` and `setup` from this frame, so it has to run before with_browser
    // returns.
    auto checked = chrome.bridge->with_browser(
        [&](devtools::Browser& browser) -> std::expected<Json, std::string> {
            auto tab = browser.new_tab();
            if (!tab) {
                return std::unexpected("新标签: " + tab.error());
            }
            // The steps sit in a lambda of their own so that their four failing returns all come
            // back to the one place that closes the tab. A return straight from the outer lambda
            // would skip the close.
            const auto check = [&]() -> std::expected<Json, std::string> {
                if (auto navigated = tab->navigate(site.chat_url); !navigated) {
                    return std::unexpected("导航: " + navigated.error());
                }
                if (auto loaded = tab->wait_for_navigation(); !loaded) {
                    return std::unexpected("等待导航: " + loaded.error());
                }
                // Counted from the end of the navigation, 1500 ms by default, which gives the
                // page's own scripts time to run before it is examined.
                std::this_thread::sleep_for(setup.login_check_wait);
                auto value = tab->evaluate(std::string(ai_cdp::LOGIN_CHECK_JS));
                if (!value) {
                    return std::unexpected("JS执行: " + value.error());
                }
                // There are two layers to unwrap: the outer one fails when the script could not be
                // run, the inner one is empty when it ran but gave no value.
                if (!*value) {
                    return std::unexpected(std::string("JS返回空值"));
                }
                return std::move(**value);
            };
            // The tab goes whatever the check found, a failed check's too.
            auto outcome = check();
            tab->close();
            return outcome;
        });
    if (!checked) {
        return CommandResult::from_json(Json{{"error", checked.error()}, {"logged_in", false}});
    }
    // Only a JSON true counts as logged in; 1, "true" or an object reads as not logged in, without
    // an error. The type is tested first because get<bool>() throws on anything but a boolean.
    const bool logged_in = checked->is_boolean() && checked->get<bool>();
    site_log()->info("[ai_cdp] {} 登录状态: {}", site.name, logged_in ? "已登录" : "未登录");
    return CommandResult::from_json(Json{{"ai_client", client}, {"logged_in", logged_in}});
}

// Unlike the login check, this does not wait for the page to load, and it reports problems through
// CommandResult::failure instead of an "error" member.
CommandResult regression_open_login_cdp(const Json& args, ChromeHandles chrome,
                                        const ChromeCommandSetup& setup) {
    const std::string client = command_args::text(args, "ai_client");
    if (!chrome.bridge) {
        return CommandResult::failure("Chrome未启动，请先启动Chrome后重试");
    }
    const AiSite site = ai_cdp::resolve_ai_site(client, setup.sites);
    site_log()->info("[ai_cdp] 打开 {} 登录页: {}", site.name, site.login_url);

    auto opened = chrome.bridge->with_browser(
        [&](devtools::Browser& browser) -> std::expected<Json, std::string> {
            auto tab = browser.new_tab();
            if (!tab) {
                return std::unexpected("新标签: " + tab.error());
            }
            if (auto navigated = tab->navigate(site.login_url); !navigated) {
                return std::unexpected("导航: " + navigated.error());
            }
            if (auto front = tab->bring_to_front(); !front) {
                return std::unexpected(front.error());
            }
            // Only there to satisfy the return type; the caller looks at whether the call
            // succeeded, not at this object.
            return Json::object();
        });
    if (!opened) {
        return CommandResult::failure(opened.error());
    }
    return CommandResult::from_json(
        Json{{"message", "请在Chrome中完成登录后继续"}, {"opened", true}});
}

// May be called with no Chrome held: resetting an empty unique_ptr does nothing, and the handles
// end up as they do after a failed regression_ensure_chrome.
CommandResult regression_close_chrome(ChromeHandles chrome) {
    console_log()->info("[regression] 关闭 Chrome CDP");
    chrome.bridge.reset();
    chrome.port = 0;
    return CommandResult::empty();
}

} // namespace host_commands
