/*
 * Starts Chrome or attaches to a running one, then drives a web page through one prompt session:
 * open a tab, load the address, run the fill and send scripts, repeat the poll script, run the
 * extract script, close the tab. run_session goes through with_browser, which holds the mutex for
 * the whole session, so sessions on one bridge run one after another. The steps sit in run_steps,
 * which leaves at the first failure with a message naming the step, while run_session alone opens
 * and closes the tab. Fill, send and poll answers are read as JSON text by the helpers at the top.
 */
#include "automation/chrome_bridge.h"

#include "automation/chrome_process.h"
#include "automation/devtools_message.h"
#include "core/logger.h"
#include "core/strict_json.h"

#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::chrome_bridge");
}

// The settings' discovery_timeout and waits are not passed on: the first bounds the query in
// connect(), the second paces run_steps.
devtools::LaunchOptions launch_options(const std::filesystem::path& profile_dir,
                                       const ChromeBridgeSettings& settings) {
    devtools::LaunchOptions options;
    options.headless = settings.headless;
    options.window = settings.window;
    options.port = settings.port;
    options.user_data_dir = profile_dir;
    options.extra_args = settings.extra_args;
    options.executable = settings.executable;
    options.idle_timeout = settings.idle_timeout;
    return options;
}

// A page script's answer that is JSON text, as a value.
std::optional<Json> answer_json(const Json& value) {
    // A script that returns an object instead of its JSON text counts as giving no answer here, so
    // an "error" or "done" member inside such an object goes unseen.
    if (!value.is_string()) {
        return std::nullopt;
    }
    auto parsed = strict_json::parse_value(value.get_ref<const std::string&>());
    return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
}

// The "error" member of a fill or send answer that is JSON text, if it has one.
std::optional<std::string> script_error(const Json& value) {
    const auto parsed = answer_json(value);
    if (!parsed || devtools::fields::member(*parsed, "error") == nullptr) {
        return std::nullopt;
    }
    // Finding the member is enough to fail the step; when no text can be read from it, 未知错误 stands
    // in.
    return devtools::fields::text(*parsed, "error").value_or("未知错误");
}

bool poll_says_done(const Json& value) {
    const auto parsed = answer_json(value);
    // An empty optional is unequal to true, so an answer that is not JSON text, or has no readable
    // "done", means "poll again" and not a failure.
    return parsed && devtools::fields::boolean(*parsed, "done") == true;
}

} // namespace

std::string launch_failure_text(LaunchTrouble trouble, std::uint16_t port) {
    switch (trouble) {
    case LaunchTrouble::not_installed:
        return "未找到 Chrome，请先安装 Chrome 或 Chromium 后重试";
    case LaunchTrouble::as_root:
        return fmt::format(
            "Chrome 不能以 root 身份运行（除非关闭它的沙盒，本程序不会这样做）：请以普通用户身份"
            "启动本程序，或自己启动 Chrome 并加上 --remote-debugging-port={}",
            port);
    case LaunchTrouble::other:
        break;
    }
    return fmt::format("Chrome 没能启动：请关闭所有 Chrome 窗口后重试，仍不行时请自己启动 Chrome "
                       "并加上 --remote-debugging-port={}（详细原因见日志）",
                       port);
}

std::expected<std::unique_ptr<ChromeBridge>, std::string>
ChromeBridge::launch(const std::filesystem::path& profile_dir,
                     const ChromeBridgeSettings& settings) {
    // Searched here although Browser::launch searches again: that call reports failures as plain
    // text, from which the cause could not be told. A configured executable skips this test, so a
    // bad path there is reported further down as as_root or other.
    if (settings.executable.empty() && devtools::find_browser_on_path().empty()) {
        log()->error("[ChromeBridge] 启动 Chrome 失败: 在 PATH 中找不到 Chrome 或 Chromium");
        return std::unexpected(launch_failure_text(LaunchTrouble::not_installed, settings.port));
    }
    auto browser = devtools::Browser::launch(launch_options(profile_dir, settings));
    if (!browser) {
        log()->error("[ChromeBridge] 启动 Chrome 失败: {}", browser.error());
        // Chrome starts as root only without its sandbox, which the program never turns off.
        const bool sandboxed =
            std::ranges::find(settings.extra_args, "--no-sandbox") == settings.extra_args.end();
        // The cause is inferred from the effective user and the arguments, not from the browser's
        // output: uid 0 without --no-sandbox gives as_root, while uid 0 with it, or another user,
        // gives other.
        return std::unexpected(launch_failure_text(
            ::geteuid() == 0 && sandboxed ? LaunchTrouble::as_root : LaunchTrouble::other,
            settings.port));
    }
    log()->info("[ChromeBridge] Chrome 已启动（profile: {}, port: {}, headless: {}）",
                profile_dir.string(), settings.port, settings.headless);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ChromeBridge>(new ChromeBridge(std::move(*browser), settings));
}

std::expected<std::unique_ptr<ChromeBridge>, std::string>
ChromeBridge::connect(std::uint16_t port, const ChromeBridgeSettings& settings) {
    using Step = devtools::VersionFailure::Step;
    const auto url = devtools::debugger_url(port, settings.discovery_timeout);
    if (!url) {
        const auto& failure = url.error();
        // Each step returns its own message, so *url below is read only after a successful
        // discovery. The advice to start Chrome with the debug flag belongs to Request, the one
        // step where the port itself may not be open.
        switch (failure.step) {
        case Step::Request:
            return std::unexpected(
                fmt::format("无法连接 Chrome 调试端口 {}: {}\n请确认 Chrome 已启动并添加 "
                            "--remote-debugging-port={}",
                            port, failure.text, port));
        case Step::Body:
            return std::unexpected(fmt::format("读取响应失败: {}", failure.text));
        case Step::Json:
            return std::unexpected(fmt::format("解析 JSON 失败: {}", failure.text));
        case Step::NoDebuggerUrl:
            return std::unexpected(
                std::string("未找到 webSocketDebuggerUrl，请检查 Chrome 调试端口"));
        }
    }
    log()->info("[ChromeBridge] 连接到已有 Chrome: {}", *url);
    // The Browser made this way owns no process, which is why releasing it drops the connection
    // and leaves Chrome running.
    auto browser = devtools::Browser::connect(*url, settings.idle_timeout);
    if (!browser) {
        return std::unexpected(fmt::format("连接 Chrome 失败: {}", browser.error()));
    }
    log()->info("[ChromeBridge] 已连接到 Chrome（端口: {}）", port);
    return std::unique_ptr<ChromeBridge>(new ChromeBridge(std::move(*browser), settings));
}

ChromeBridge::~ChromeBridge() {
    log()->info("[ChromeBridge] 关闭 Chrome");
    // Waits for work still running under with_browser. The reset then runs Browser's destructor
    // while the lock is held; for a launched Chrome that can take up to about 3 s for the close
    // request and 3 s more for the exit.
    std::lock_guard lock(mutex_);
    browser_.reset();
}

std::expected<Json, std::string> ChromeBridge::with_browser(
    const std::function<std::expected<Json, std::string>(devtools::Browser&)>& work) {
    // The mutex is not recursive: work that calls with_browser or run_session on the same bridge
    // would deadlock. The reference handed to work is meant for use during the call, since the
    // lock ends with it.
    std::lock_guard lock(mutex_);
    if (!browser_) {
        return std::unexpected(std::string("Chrome 已释放"));
    }
    return work(*browser_);
}

std::expected<Json, std::string> ChromeBridge::run_session(const std::string& url,
                                                           const std::string& fill_js,
                                                           const std::string& send_js,
                                                           const std::string& poll_js,
                                                           const std::string& extract_js) {
    return with_browser([&](devtools::Browser& browser) -> std::expected<Json, std::string> {
        auto tab = browser.new_tab();
        if (!tab) {
            return std::unexpected("新标签: " + tab.error());
        }
        // The tab goes on every path, a failed session's too.
        auto outcome = run_steps(*tab, url, fill_js, send_js, poll_js, extract_js);
        // The result of close is dropped on purpose of the flow: the outcome is already settled,
        // and a tab that fails to close must not turn a good answer into an error.
        tab->close();
        if (outcome) {
            log()->info("[ChromeBridge::run_session] 会话完成，标签页已关闭");
        }
        return outcome;
    });
}

std::expected<Json, std::string> ChromeBridge::run_steps(devtools::Tab& tab, const std::string& url,
                                                         const std::string& fill_js,
                                                         const std::string& send_js,
                                                         const std::string& poll_js,
                                                         const std::string& extract_js) {
    const auto& waits = settings_.waits;
    // navigate remembers the loader id that wait_for_navigation then consumes, so the two calls
    // must stay in this order on the same tab.
    if (auto navigated = tab.navigate(url); !navigated) {
        return std::unexpected("导航: " + navigated.error());
    }
    if (auto loaded = tab.wait_for_navigation(); !loaded) {
        return std::unexpected("等待导航: " + loaded.error());
    }
    log()->info("[ChromeBridge::run_session] 已导航到 {}", url);
    // The load event says nothing about what the page's own scripts still build afterwards; this
    // pause gives them time before the fill script runs.
    std::this_thread::sleep_for(waits.after_navigation);

    // Fill and send: an answer whose JSON text carries "error" ends the session.
    const auto run_step = [&](const std::string& script,
                              std::string_view name) -> std::expected<void, std::string> {
        auto value = tab.evaluate(script);
        if (!value) {
            return std::unexpected(fmt::format("{} JS执行失败: {}", name, value.error()));
        }
        // The outer expected tells whether the script ran, the inner optional whether it returned
        // a value. undefined counts as no value, so a fill or send script has to return something
        // even when it succeeds.
        if (!*value) {
            return std::unexpected(fmt::format("{} JS返回空值", name));
        }
        log()->info("[ChromeBridge::run_session] {}完成: {}", name, (*value)->dump());
        if (const auto error = script_error(**value)) {
            return std::unexpected(fmt::format("{}错误: {}", name, *error));
        }
        return {};
    };
    if (auto filled = run_step(fill_js, "Fill"); !filled) {
        return std::unexpected(filled.error());
    }
    std::this_thread::sleep_for(waits.after_fill);
    if (auto sent = run_step(send_js, "Send"); !sent) {
        return std::unexpected(sent.error());
    }
    std::this_thread::sleep_for(waits.after_send);

    // Running out of polls is no error: the loop simply ends and the extract script runs on the
    // page as it is. With the defaults that is after 200 * 1.5 s = 300 s of pauses, plus the time
    // the scripts take.
    for (int poll = 1; poll <= waits.most_polls; ++poll) {
        std::this_thread::sleep_for(waits.before_each_poll);
        auto value = tab.evaluate(poll_js);
        if (!value) {
            return std::unexpected("Poll JS执行失败: " + value.error());
        }
        if (!*value) {
            return std::unexpected(std::string("Poll JS返回空值"));
        }
        if (poll_says_done(**value)) {
            log()->info("[ChromeBridge::run_session] 轮询完成 (迭代 {} 次)", poll);
            break;
        }
        // First true at poll 21, which logs 20 * 15 / 10 = 30 seconds, then at poll 41 with 60.
        // The figure does not follow a changed before_each_poll.
        if (poll > 1 && (poll - 1) % 20 == 0) {
            // Told in the program's own rhythm of 1.5 s per poll.
            log()->info("[ChromeBridge::run_session] 仍在等待... ({}秒)", (poll - 1) * 15 / 10);
        }
    }

    std::this_thread::sleep_for(waits.before_extract);
    auto extracted = tab.evaluate(extract_js);
    if (!extracted) {
        return std::unexpected("Extract JS执行失败: " + extracted.error());
    }
    if (!*extracted) {
        return std::unexpected(std::string("Extract JS返回空值"));
    }
    // Handed back as the script gave it: unlike fill and send, an "error" member in this value is
    // left for the caller to notice.
    return std::move(**extracted);
}
