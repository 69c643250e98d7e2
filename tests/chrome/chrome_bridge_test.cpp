/*
 * Drives ChromeBridge against a real Chromium, both launched by the bridge and attached to through
 * a debugging port. A session gets a page address and four scripts (fill, send, poll, extract), so
 * a test swaps in a special script for the step it is about and passes the harmless ones below for
 * the rest. The launch tests make their own profile and port, while the AttachedBridge tests share
 * the fixture's browser setup and compare its page targets before and after a session to find a
 * tab left open.
 */
#include "automation/chrome_bridge.h"
#include "support/chromium.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/loopback_port.h"
#include "support/page_targets.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Waits of 1 ms keep the sessions quick; the 200 that closes the list is the number of polls the
// polling test expects before a session gives up waiting.
ChromeBridgeSettings test_settings(std::uint16_t port) {
    ChromeBridgeSettings settings;
    settings.headless = true;
    settings.port = port;
    for (auto& flag : headless_test_flags()) {
        settings.extra_args.push_back(flag);
    }
    settings.discovery_timeout = 2s;
    settings.waits = {1ms, 1ms, 1ms, 1ms, 1ms, 200};
    settings.idle_timeout = slow_machine_limit;
    return settings;
}

// One small page that the sessions drive.
struct ChatPage {
    // The title "Chat" is what title_extract returns, so an answer of "Chat" proves that the
    // session reached this page and ran its last script there.
    LoopbackHttpServer server{[](httplib::Server& routes) {
        routes.Get("/chat", [](const auto&, auto& response) {
            response.set_content("<!doctype html><title>Chat</title><p>hello</p>", "text/html");
        });
    }};
    std::string url() const { return server.url("/chat"); }
};

// Fill, send and poll scripts return their result as JSON text, whereas the value of the extract
// script is itself the answer.
const std::string fine = R"JS((() => JSON.stringify({success: true}))())JS";
const std::string done_poll = R"JS((() => JSON.stringify({done: true}))())JS";
const std::string title_extract = "document.title";

// The order of the members matters: the bridge's initializer needs the browser's port, and
// destruction in reverse order releases the bridge while the browser and the page server still
// exist. A failed connect makes value() throw, so no test body runs with a null bridge.
class AttachedBridge : public ::testing::Test {
protected:
    ChromiumFixture chromium;
    ChatPage page;
    std::unique_ptr<ChromeBridge> bridge =
        ChromeBridge::connect(chromium.port(), test_settings(chromium.port())).value();
};

} // namespace

TEST(ChromeBridgeLaunch, LaunchedChromeRunsASessionAndIsReapedWithItsPortFreed) {
    TempDir profile;
    ChatPage page;
    LogCapture log;
    const auto port = free_loopback_port();
    auto bridge = ChromeBridge::launch(profile.path(), test_settings(port));
    ASSERT_TRUE(bridge) << bridge.error();
    EXPECT_TRUE(log.contains("[ChromeBridge] Chrome 已启动（profile: " + profile.path().string() +
                             ", port: " + std::to_string(port) + ", headless: true）"));

    const auto answer = (*bridge)->run_session(page.url(), fine, fine, done_poll, title_extract);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Chat");
    EXPECT_TRUE(log.contains("[ChromeBridge::run_session] 已导航到 " + page.url()));
    EXPECT_TRUE(log.contains("[ChromeBridge::run_session] 轮询完成 (迭代 1 次)"));
    EXPECT_TRUE(log.contains("[ChromeBridge::run_session] 会话完成，标签页已关闭"));

    // The process id has to be fetched now, since the browser can no longer be asked once the
    // bridge is released.
    const int pid = (*bridge)
                        ->with_browser([](devtools::Browser& browser) -> devtools::Outcome<Json> {
                            return browser.process_id().value();
                        })
                        .value();
    // The arrow reaches through the std::expected to the unique_ptr in it, so this destroys the
    // bridge and leaves the expected holding a null pointer.
    bridge->reset();
    EXPECT_TRUE(log.contains("[ChromeBridge] 关闭 Chrome"));
    // A process that has exited but was not waited for keeps its /proc entry, so a missing entry
    // shows that the browser was reaped and not merely killed.
    struct stat ignored;
    EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &ignored), 0) << "not reaped";
    EXPECT_FALSE(loopback_port_answers(port));
}

TEST(ChromeBridgeLaunch, AFailureTellsWhatToDoAndLogsTheBrowsersOwnWords) {
    TempDir folder;
    // Stands in for a browser that starts, complains on stderr and exits with code 3. It needs
    // nothing from PATH, which is emptied below: the interpreter has a full path and echo is built
    // into the shell.
    write_file(folder / "exits",
               "#!/bin/sh\necho '/usr/bin/chromium: 9: [: unexpected operator' >&2\nexit 3\n");
    std::filesystem::permissions(folder / "exits", std::filesystem::perms::owner_all);
    // With PATH naming a folder that does not exist, the case with an empty executable finds no
    // browser even on a machine that has one installed.
    ScopedEnvironment empty_path("PATH", folder.path().string() + "/nothing");

    // The tests run as root: a sandboxed Chrome that fails is the root case.
    const auto root_or_other = ::geteuid() == 0 ? LaunchTrouble::as_root : LaunchTrouble::other;
    struct Case {
        std::filesystem::path executable;
        std::vector<std::string> extra_args;
        LaunchTrouble told;
        std::string logged;
    } cases[] = {
        {"", {}, LaunchTrouble::not_installed, "找不到 Chrome"},
        {folder / "missing", {}, root_or_other, "无法执行"},
        {folder / "exits", {}, root_or_other, "unexpected operator"},
        {folder / "exits", {"--no-sandbox"}, LaunchTrouble::other, "退出码 3"},
    };
    for (const auto& c : cases) {
        auto settings = test_settings(free_loopback_port());
        settings.executable = c.executable;
        // Replaces the flags from test_settings, so each case runs with exactly its own list. As
        // root, that makes --no-sandbox the only difference between the two "exits" cases, and it
        // turns the expected trouble from as_root into other.
        settings.extra_args = c.extra_args;
        LogCapture log;
        const auto bridge = ChromeBridge::launch(folder / "profile", settings);
        ASSERT_FALSE(bridge);
        // The caller gets one line of advice chosen by the kind of trouble, while the browser's
        // own output goes to the log alone.
        EXPECT_EQ(bridge.error(), launch_failure_text(c.told, settings.port));
        EXPECT_EQ(bridge.error().find('\n'), std::string::npos) << bridge.error();
        EXPECT_TRUE(log.contains("[ChromeBridge] 启动 Chrome 失败: ")) << log.text();
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    EXPECT_EQ(launch_failure_text(LaunchTrouble::as_root, 9223),
              "Chrome 不能以 root 身份运行（除非关闭它的沙盒，本程序不会这样做）：请以普通用户身份"
              "启动本程序，或自己启动 Chrome 并加上 --remote-debugging-port=9223");
}

TEST(ChromeBridgeAttach, BadDebugPortsGiveTheirMessagesWithinTheLimit) {
    // The handlers copy the status and body because they run after this helper has returned. The
    // server is held by pointer so that it can move into its case and live as long as the case
    // does.
    const auto answering = [](int status, std::string body) {
        return std::make_unique<LoopbackHttpServer>([=](httplib::Server& routes) {
            routes.Get("/json/version", [=](const auto&, auto& response) {
                response.status = status;
                response.set_content(body, "application/json");
            });
        });
    };
    LoopbackPort closed;
    LoopbackPort silent;
    // Connections to this port are accepted by the system but never answered, so only the
    // discovery timeout can end the wait.
    silent.listen(8);
    const auto refusal = [](std::uint16_t port) {
        const auto p = std::to_string(port);
        return "无法连接 Chrome 调试端口 " + p + ": ";
    };
    // A case with a server takes its port from there and leaves port at 0. An empty starts stands
    // for the refusal text, which contains the port and so is built in the loop.
    struct Case {
        std::string name;
        std::uint16_t port;
        std::unique_ptr<LoopbackHttpServer> server;
        std::string starts;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing listens", closed.port(), nullptr, ""});
    cases.push_back({"silent listener", silent.port(), nullptr, ""});
    // The body is one that names a debugger address, so the status alone must cause the refusal.
    cases.push_back({"status 500", 0, answering(500, R"({"webSocketDebuggerUrl":"ws://x"})"), ""});
    cases.push_back({"not JSON", 0, answering(200, "<html>"), "解析 JSON 失败: "});
    cases.push_back(
        {"no url", 0, answering(200, "{}"), "未找到 webSocketDebuggerUrl，请检查 Chrome 调试端口"});
    cases.push_back({"number url", 0, answering(200, R"({"webSocketDebuggerUrl":9222})"),
                     "未找到 webSocketDebuggerUrl，请检查 Chrome 调试端口"});
    cases.push_back({"remote host", 0,
                     answering(200, R"({"webSocketDebuggerUrl":"ws://192.0.2.7:9222/devtools/x"})"),
                     "连接 Chrome 失败: "});
    // The host merely begins with "localhost" and must fail just as the remote one does.
    cases.push_back({"look-alike host", 0,
                     answering(200, R"({"webSocketDebuggerUrl":"ws://localhost.example:1/x"})"),
                     "连接 Chrome 失败: "});
    for (auto& c : cases) {
        const std::uint16_t port = c.server ? c.server->port() : c.port;
        auto settings = test_settings(port);
        // Far below the 3 s allowed for the whole attempt, which leaves room for a slow machine
        // but still catches a wait without a limit.
        settings.discovery_timeout = 300ms;
        const auto started = std::chrono::steady_clock::now();
        const auto bridge = ChromeBridge::connect(port, settings);
        ASSERT_FALSE(bridge) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
        if (c.starts.empty()) {
            const auto p = std::to_string(port);
            // Only the start and the end are compared, since the error detail between them differs
            // from case to case.
            EXPECT_TRUE(bridge.error().starts_with(refusal(port))) << c.name << bridge.error();
            EXPECT_TRUE(bridge.error().ends_with(
                "\n请确认 Chrome 已启动并添加 --remote-debugging-port=" + p))
                << c.name;
        } else {
            EXPECT_TRUE(bridge.error().starts_with(c.starts)) << c.name << ": " << bridge.error();
        }
    }
}

TEST_F(AttachedBridge, ReleasingLeavesTheAttachedChromeRunning) {
    LogCapture log;
    ASSERT_TRUE(bridge->run_session(page.url(), fine, fine, done_poll, title_extract));
    bridge.reset();
    // The same message is logged as for a launched browser, so the checks that follow are what
    // tell releasing from closing.
    EXPECT_TRUE(log.contains("[ChromeBridge] 关闭 Chrome"));
    EXPECT_TRUE(chromium.running());
    // Counted through the fixture, as the bridge is already gone.
    EXPECT_EQ(chromium.page_count_reaching(1), 1);
    auto again = ChromeBridge::connect(chromium.port(), test_settings(chromium.port()));
    EXPECT_TRUE(again);
}

TEST_F(AttachedBridge, EverySessionOutcomeClosesItsTab) {
    const auto answer = [](const std::string& value) { return "(() => " + value + ")()"; };
    // An error key fails the step even if its value is not text: the number 5 gives "未知错误". Text
    // that is not JSON, broken JSON and a bare number all let the session go on, whereas undefined
    // or an exception ends it with the name of the step.
    struct Case {
        std::string fill, send, extract;
        std::string expected; // the failure text, or "=" + the answer's JSON
    } cases[] = {
        {answer(R"(JSON.stringify({error: '找不到聊天输入框', debug: {}}))"), fine, title_extract,
         "Fill错误: 找不到聊天输入框"},
        {answer("JSON.stringify({error: 5})"), fine, title_extract, "Fill错误: 未知错误"},
        {fine, answer(R"(JSON.stringify({error: '找不到输入框和发送按钮'}))"), title_extract,
         "Send错误: 找不到输入框和发送按钮"},
        {answer("'not json at all'"), answer("42"), title_extract, "=\"Chat\""},
        {answer(R"('{\"error\"')"), fine, title_extract, "=\"Chat\""},
        {"(() => { throw new Error('boom'); })()", fine, title_extract, "Fill JS执行失败: "},
        {"undefined", fine, title_extract, "Fill JS返回空值"},
        {fine, "undefined", title_extract, "Send JS返回空值"},
        {fine, fine, "undefined", "Extract JS返回空值"},
        {fine, fine, "({a: [1, 'x']})", R"(={"a":[1,"x"]})"},
    };
    const int pages_before = page_targets(*bridge);
    for (const auto& c : cases) {
        const auto outcome = bridge->run_session(page.url(), c.fill, c.send, done_poll, c.extract);
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(outcome) << outcome.error();
            // Dropping the "=" leaves the JSON to compare: "Chat" with its quotes for a string, or
            // the whole object.
            EXPECT_EQ(outcome->dump(), c.expected.substr(1));
        } else {
            ASSERT_FALSE(outcome) << c.expected;
            EXPECT_TRUE(outcome.error().starts_with(c.expected)) << outcome.error();
        }
        // Checked after successes and failures alike, so a tab leaked by one case is reported
        // under that case.
        EXPECT_EQ(settled_page_targets(*bridge, pages_before), pages_before) << c.expected;
    }
}

TEST_F(AttachedBridge, FailedNavigationClosesItsTab) {
    // Nothing here makes this port listen, so the navigation is refused.
    LoopbackPort closed;
    const int pages_before = page_targets(*bridge);
    const auto outcome =
        bridge->run_session("http://127.0.0.1:" + std::to_string(closed.port()) + "/", fine, fine,
                            done_poll, title_extract);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "导航: net::ERR_CONNECTION_REFUSED");
    EXPECT_EQ(settled_page_targets(*bridge, pages_before), pages_before);
}

TEST_F(AttachedBridge, OnlyABooleanDoneEndsPollingElseExactly200Polls) {
    // The counter lives in the page's window, and the extract script reads it back as the
    // session's answer, which gives the number of polls that ran.
    const std::string counted = "window.__polls = (window.__polls || 0) + 1; ";
    // The text 'true', plain text and a number all fail to end the polling, yet the session still
    // extracts its answer after 200 polls. The last script returns a real boolean, which is true
    // at the fourth poll.
    struct Case {
        std::string poll;
        int polls;
    } cases[] = {
        {"(() => { " + counted + "return JSON.stringify({done: 'true'}); })()", 200},
        {"(() => { " + counted + "return 'done'; })()", 200},
        {"(() => { " + counted + "return 7; })()", 200},
        {"(() => { " + counted + "return JSON.stringify({done: window.__polls === 4}); })()", 4},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const auto outcome = bridge->run_session(page.url(), fine, fine, c.poll, "window.__polls");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, c.polls);
        std::string waiting;
        const std::string text = log.text();
        // Collects the time from each waiting notice: "仍在等待... (30秒)" adds "30秒 ". Moving past the
        // phrase before the next search is what lets the loop end.
        for (std::size_t at = 0; (at = text.find("仍在等待... (", at)) != std::string::npos;) {
            at += std::string("仍在等待... (").size();
            waiting += text.substr(at, text.find(')', at) - at) + " ";
        }
        // Nine notices are due in 200 polls although the waits are 1 ms, so their seconds do not
        // depend on measured time. A session of four polls ends before the first notice.
        EXPECT_EQ(waiting,
                  c.polls == 200 ? "30秒 60秒 90秒 120秒 150秒 180秒 210秒 240秒 270秒 " : "");
    }
}

TEST_F(AttachedBridge, SessionsOnOneBridgeRunOneAfterTheOtherBesideASecondBridge) {
    auto second = ChromeBridge::connect(chromium.port(), test_settings(chromium.port())).value();
    // The sessions of the first bridge count in their origin's storage how many run at once.
    const std::string enter = R"JS((() => {
        const active = +(localStorage.active || 0) + 1;
        localStorage.active = active;
        localStorage.most = Math.max(+(localStorage.most || 0), active);
        return JSON.stringify({success: true});
    })())JS";
    // Runs as the extract step, so the session leaves the count at its very end and answers with
    // the highest count seen. Two sessions in turn both answer 1; if they overlapped, the count
    // would reach 2.
    const std::string leave =
        "(() => { localStorage.active = +localStorage.active - 1; return +localStorage.most; })()";
    // Done at the ninth poll, when the counter first exceeds 8, which holds each session open long
    // enough for another to run into it.
    const std::string slow_poll =
        "(() => JSON.stringify({done: (window.__n = (window.__n || 0) + 1) > 8}))()";
    std::expected<Json, std::string> outcomes[3];
    std::vector<std::thread> sessions;
    for (int i = 0; i < 2; ++i) {
        // Both threads call the same bridge without a lock of their own, so the bridge has to do
        // the queueing. Each writes only its own slot of outcomes, which is read after the joins.
        sessions.emplace_back([&, i] {
            outcomes[i] = bridge->run_session(page.url(), enter, fine, slow_poll, leave);
        });
    }
    // Another origin, so its tabs do not count.
    const auto elsewhere = "http://localhost:" + std::to_string(page.server.port()) + "/chat";
    sessions.emplace_back([&] {
        outcomes[2] = second->run_session(elsewhere, fine, fine, slow_poll, title_extract);
    });
    for (auto& session : sessions) {
        session.join();
    }
    // A failed session becomes -1 here and shows up as a mismatch instead of an exception.
    EXPECT_EQ(outcomes[0].value_or(-1), 1);
    EXPECT_EQ(outcomes[1].value_or(-1), 1);
    EXPECT_EQ(outcomes[2].value_or(""), "Chat");
}
