#include "support/generated_site.h"
#include "support/heartbeat.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/qt_messages.h"
#include "web_page_test.h"

#include <QImage>
#include <QQuickWindow>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>

using nlohmann::json;

namespace {

std::optional<CommandResult> answer(CommandResult result) {
    return result;
}

// One offscreen program per test; each test opens the page itself. Evaluations carry no
// helpers: the bridge's own globals are what is tested.
class WebConsolePageTest : public WebPageTest {};

} // namespace

TEST_F(WebConsolePageTest, StartUpAsksForAccountsContentsAndTasksOnceEach) {
    std::map<std::string, int> calls;
    for (const char* name : {"list_accounts", "content_list", "list_opt_tasks"}) {
        page().routes().commands[name] = [&calls](const webview::CommandCall& call) {
            ++calls[std::string(call.cmd)];
            return answer(CommandResult::success("[]"));
        };
    }
    ASSERT_TRUE(page().open_seo());
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            return calls["list_accounts"] == 1 && calls["content_list"] == 1 &&
                   calls["list_opt_tasks"] == 1;
        },
        10000));
    EXPECT_EQ(eval_ok("return [STATE.currentPage, STATE.accounts, __hostReqId];"),
              json::parse(R"(["home", [], 3])"));
    EXPECT_EQ(calls["list_accounts"], 1);
    EXPECT_EQ(calls["content_list"], 1);
    EXPECT_EQ(calls["list_opt_tasks"], 1);
}

TEST_F(WebConsolePageTest, BridgeRequestsAndAnswersMatchByIdInAnyOrder) {
    std::vector<webview::ReplyLater> later;
    page().routes().commands["slow"] = [&later](const webview::CommandCall& call) {
        later.push_back(call.reply_later);
        return std::optional<CommandResult>();
    };
    ASSERT_TRUE(page().open_seo());

    // A fresh counter gives id 1 and an empty object for absent args.
    EXPECT_EQ(eval_ok("var seen = [];"
                      "document.addEventListener('velmora-ipc', e => seen.push(e.detail));"
                      "__hostReqId = 0; hostInvoke('list_opt_tasks').catch(() => {});"
                      "return seen;"),
              json::array({R"({"id":1,"cmd":"list_opt_tasks","args":{}})"}));

    // A message without args reaches the main table with null: unknown name x.
    EXPECT_EQ(eval_error("return await new Promise((resolve, reject) => {"
                         "  __hostRequests[777] = {resolve, reject};"
                         "  window.ipc.postMessage(JSON.stringify({id: 777, cmd: 'x'}));"
                         "});"),
              "未知命令: x");

    EXPECT_EQ(eval_error("return await hostInvoke('x', {n: 1n});"),
              "IPC 通信失败: Do not know how to serialize a BigInt");

    // Two outstanding requests answered in reverse order.
    eval_ok("window.first = hostInvoke('slow', {n: 1}); window.second = hostInvoke('slow', "
            "{n: 2}); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return later.size() == 2; }, 5000));
    later[1](CommandResult::success(R"({"n":2})"));
    later[0](CommandResult::failure("第一个失败"));
    EXPECT_EQ(eval_ok("const b = await window.second;"
                      "const a = await window.first.then(() => 'ok', e => e.message);"
                      "return [a, b];"),
              json::parse(R"(["第一个失败", {"n": 2}])"));

    // Time-out, then the late reply finds nothing and changes nothing.
    EXPECT_EQ(eval_error("__hostTimeoutMs = 50; return await hostInvoke('slow');"),
              "请求超时: slow");
    ASSERT_EQ(later.size(), 3u);
    later[2](CommandResult::success("{}"));
    EXPECT_EQ(eval_ok("await new Promise(r => setTimeout(r, 100));"
                      "return Object.keys(__hostRequests).length;"),
              0);
}

// Replies reach only the document that asked: a late reply for a document that was loaded
// anew, and a reply on the channel under another document's id, settle nothing, even for a
// request of the same number.
TEST_F(WebConsolePageTest, RepliesReachOnlyTheDocumentThatAsked) {
    std::vector<webview::ReplyLater> later;
    page().routes().commands["slow"] = [&later](const webview::CommandCall& call) {
        later.push_back(call.reply_later);
        return std::optional<CommandResult>();
    };
    page().routes().commands["ping"] = [](const webview::CommandCall&) {
        return answer(CommandResult::empty());
    };
    ASSERT_TRUE(page().open_seo());
    const std::string id =
        eval_ok("hostInvoke('slow').catch(() => {}); return __hostReqId;").dump();
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return later.size() == 1; }, 5000));

    page().host()->load_page(webview::ConsolePage::Seo);
    ASSERT_TRUE(page().wait_for_document());
    eval_ok("window.settled = 'pending'; __hostRequests[" + id +
            "] = {resolve: () => settled = 'resolved', reject: () => settled = 'rejected'};"
            "return null;");
    later[0](CommandResult::success("{}"));
    // The channel's reply signal, whole and under another document's id.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        page().host()->endpoint(0), "reply", Q_ARG(QString, QString(32, QLatin1Char('a'))),
        Q_ARG(QString, QString::fromStdString("[" + id + ",null,\"{}\"]")), Q_ARG(int, 0),
        Q_ARG(bool, true)));
    // The page's own round trip comes after both on the same way.
    EXPECT_EQ(eval_ok("await hostInvoke('ping'); return settled;"), "pending");
}

TEST_F(WebConsolePageTest, EveryCharacterSurvivesTheReplyLiteral) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) {
        all.push_back(static_cast<char>(c));
    }
    all += "\u2028\u2029中文😀";
    page().routes().commands["text"] = [all](const webview::CommandCall&) {
        return answer(CommandResult::from_json(json{{"t", all}}));
    };
    page().routes().commands["fail"] = [all](const webview::CommandCall&) {
        return answer(CommandResult::failure(all));
    };
    // A reply of megabytes goes in parts: every character still arrives, in its place.
    std::string large;
    for (int copy = 0; copy < 10000; ++copy) {
        large += all;
    }
    page().routes().commands["large"] = [large](const webview::CommandCall&) {
        return answer(CommandResult::from_json(json{{"t", large}}));
    };
    ASSERT_TRUE(page().open_seo());
    EXPECT_EQ(eval_ok("const r = await hostInvoke('text');"
                      "const e = await hostInvoke('fail').catch(x => x.message);"
                      "const l = await hostInvoke('large');"
                      "const want = Array.from({length: 128}, (_, i) => String.fromCharCode(i))"
                      "  .join('') + '\\u2028\\u2029中文😀';"
                      "return [r.t === want, e === want, l.t === want.repeat(10000)];"),
              json::parse("[true, true, true]"));
}

TEST_F(WebConsolePageTest, EscapeAndNumberFormatTables) {
    ASSERT_TRUE(page().open_seo());
    EXPECT_EQ(eval_ok(R"(return [
        App.esc('a<b>&"c"'), App.esc("it's"), App.esc(0), App.esc(false), App.esc(''),
        App.esc(null), App.esc(undefined), App.esc(12.5)];)"),
              json::parse(R"(["a&lt;b&gt;&amp;&quot;c&quot;", "it&#39;s", "0", "false", "",
                              "", "", "12.5"])"));
    EXPECT_EQ(eval_ok(R"(return [
        App.fmt(3.14159, 2), App.fmt(2.5), App.fmt('7.25', 1), App.fmt('abc', 2),
        App.fmt(''), App.fmt(null), App.fmt(0, 1)];)"),
              json::parse(R"(["3.14", "3", "7.3", "abc", "", "", "0.0"])"));
}

TEST_F(WebConsolePageTest, TokenNoticesToastsAndOutsideLinks) {
    ASSERT_TRUE(page().open_seo());
    page().window().open_seo_web_page(); // a second false push: a second notice
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            const auto outcome =
                page().eval("return document.querySelectorAll('.modal-overlay').length;");
            return outcome.ok && outcome.value == 2;
        },
        5000));
    EXPECT_EQ(eval_ok("document.querySelector('.modal-overlay .btn-primary').click();"
                      "return document.querySelectorAll('.modal-overlay').length;"),
              1);

    // Timers run late on a busy machine: wait for each removal with a generous limit.
    EXPECT_EQ(eval_ok("const settle = async (done) => {"
                      "  for (let i = 0; i < 100 && !done(); i++)"
                      "    await new Promise(r => setTimeout(r, 50)); };"
                      "const kept = App.toast('停留', 0); const brief = App.toast('短暂', 50);"
                      "await new Promise(r => setTimeout(r, 450));"
                      "await settle(() => !document.body.contains(brief));"
                      "const during = [document.body.contains(kept), "
                      "document.body.contains(brief)];"
                      "kept.dismiss(); await settle(() => !document.body.contains(kept));"
                      "return during.concat([document.body.contains(kept)]);"),
              json::parse("[true, false, false]"));

    EXPECT_EQ(eval_ok("let sent = 0;"
                      "document.addEventListener('velmora-ipc', () => sent++);"
                      "App.openExternal(''); App.openExternal(null);"
                      "return [sent, document.querySelectorAll('.toast').length];"),
              json::parse("[0, 0]"));

    // An outside address goes to the system browser through the popup command.
    eval_ok("App.openExternal('https://example.com/a'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !page().opened().empty(); }, 5000));
    EXPECT_EQ(page().opened(), std::vector<std::string>{"https://example.com/a"});
}

TEST_F(WebConsolePageTest, SidebarNavigatesAndTheRoutedCommandsAnswerFromTheDatabase) {
    std::filesystem::create_directories(temp_ / "site");
    std::ofstream(temp_ / "site" / "index.html")
        << "<html><head><title>首页</title></head><body><h1>站点</h1><p>内容</p></body></html>";
    ASSERT_TRUE(page().open_seo());
    EXPECT_EQ(eval_ok("document.querySelector('.nav-item[data-page=\"keywords\"]').click();"
                      "return [STATE.currentPage,"
                      "  document.querySelector('.nav-item.active').dataset.page];"),
              json::parse(R"(["keywords", "keywords"])"));

    const std::string folder = json((temp_ / "site").string()).dump();
    const json replies = eval_ok(
        "const a = await hostInvoke('start_analysis', {inputDir: " + folder +
        ", siteUrl: 'https://example.com'});"
        "const s = await hostInvoke('scan_site', {inputDir: " +
        folder +
        "});"
        "const c = await hostInvoke('analyze_competitors', {siteUrl: 'https://example.com'});"
        "return [typeof a, s.html_files.length, c.competitors.length];");
    EXPECT_EQ(replies, json::parse(R"(["object", 1, 2])"));
    SQLite::Database file((temp_ / "config" / "seo_analysis.db").string());
    EXPECT_EQ(file.execAndGet("SELECT COUNT(*) FROM analysis_tasks").getInt(), 1);
}

// A whole site read for its analysis leaves the window turning: the UI thread's timer keeps
// firing and the page's task list is answered while the pages are read.
TEST_F(WebConsolePageTest, TheWindowKeepsTurningWhileAThousandPageSiteIsAnalysed) {
    write_generated_site(temp_ / "site", 1000);
    ASSERT_TRUE(page().open_seo());
    const WindowTiming timing;
    const auto sent = WindowTiming::Clock::now();
    const json outcome =
        eval_ok("const analysed = hostInvoke('start_analysis', {inputDir: " +
                json((temp_ / "site").string()).dump() +
                ", siteUrl: 'https://example.com'}).then(r => [r.page_count, performance.now()]);"
                "await hostInvoke('get_task_list', {});"
                "const listed = performance.now();"
                "const [pages, at] = await analysed;"
                "return [pages, listed < at];");
    const auto analysed_at = WindowTiming::Clock::now();
    EXPECT_EQ(outcome, json::parse("[1000, true]")) << "the task list waited for the analysis";
    EXPECT_TRUE(timing.kept_turning(sent, analysed_at));
}

// While a large site's rows are written (about 250,000 of them), the page asks for its task
// list every 50 ms: the window's timer keeps firing, and every list is answered while the
// analysis runs; none shows the task before all its rows are there.
TEST_F(WebConsolePageTest, TheWindowNeverWaitsOnTheDatabaseWhileAFiveThousandPageSiteIsStored) {
    write_generated_site(temp_ / "site", 5000);
    ASSERT_TRUE(page().open_seo());
    const WindowTiming timing;
    const auto sent = WindowTiming::Clock::now();
    const json outcome = eval_ok("const lists = [];"
                                 "let done = false;"
                                 "const asking = setInterval(() => {"
                                 "  const list = {sent: performance.now()};"
                                 "  lists.push(list);"
                                 "  hostInvoke('get_task_list', {}).then(tasks => {"
                                 "    list.answered = performance.now(); list.late = done;"
                                 "    list.half = tasks.some(task => task.page_count !== 5000);"
                                 "  });"
                                 "}, 50);"
                                 "const report = await hostInvoke('start_analysis', {inputDir: " +
                                     json((temp_ / "site").string()).dump() +
                                     ", siteUrl: 'https://example.com'});"
                                     "done = true;"
                                     "clearInterval(asking);"
                                     "while (!lists.every(list => list.answered !== undefined))"
                                     "  await new Promise(resolve => setTimeout(resolve, 10));"
                                     "const waits = lists.map(list => list.answered - list.sent);"
                                     "return {pages: report.page_count, lists: lists.length,"
                                     "  late: lists.filter(list => list.late).length,"
                                     "  half: lists.filter(list => list.half).length,"
                                     "  longest: Math.round(Math.max(...waits))};",
                                 120000);
    const auto stored_at = WindowTiming::Clock::now();
    EXPECT_EQ(outcome["pages"], 5000);
    // The last list or two may have been on their way when the report came.
    EXPECT_GE(outcome["lists"].get<int>(), 20) << outcome;
    EXPECT_LE(outcome["late"].get<int>(), 2) << outcome;
    EXPECT_EQ(outcome["half"], 0) << "a list showed the task before its rows were all stored";
    EXPECT_TRUE(timing.kept_turning(sent, stored_at)) << outcome;
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM page_analysis"), "5000");
}

// A worker's answer that reaches the UI thread only after the window, and with it the view,
// is gone finds no view and is dropped.
TEST_F(WebConsolePageTest, AnAnswerArrivingAfterTheWindowIsGoneIsDropped) {
    webview::ReplyLater later;
    page().routes().commands["answer_later"] =
        [&later](const webview::CommandCall& call) -> std::optional<CommandResult> {
        later = call.reply_later;
        return std::nullopt;
    };
    ASSERT_TRUE(page().open_seo());
    eval_ok("hostInvoke('answer_later', {}); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until([&later] { return later != nullptr; }, 5000));
    later(CommandResult::success(R"({"late":true})")); // posted, not yet run
    // The state and the window go first; then the posted answer runs.
    harness_.reset();
}

TEST_F(WebConsolePageTest, TabsSwitchPagesAndTheNativeTabHidesTheView) {
    ASSERT_TRUE(page().open_ops());
    EXPECT_EQ(page().window().get_current_page(), 2);
    EXPECT_EQ(eval_ok("return [document.title, !!document.getElementById('sshTopbar'),"
                      "typeof hostInvoke];"),
              json::parse(R"(["智能运维", true, "function"])"));
    EXPECT_EQ(eval_error("return await hostInvoke('ops_nothing', {});"),
              "未知运维命令: ops_nothing");
    EXPECT_EQ(eval_ok("return (await hostInvoke('ops_ssh_status', {})).connected;"), false);
    screenshot("web_console_ops");

    ASSERT_TRUE(page().open_seo());
    EXPECT_EQ(page().window().get_current_page(), 1);
    EXPECT_EQ(eval_ok("return document.title;"), "SEO/GEO增强");
    EXPECT_TRUE(page().host()->shown());
    page().open_native();
    EXPECT_FALSE(page().host()->shown());
    EXPECT_EQ(page().window().get_current_page(), 0);
    // Shown again, the page is told anew that no token is saved, and shows the token notice.
    const auto token_checks = [&] {
        return std::ranges::count_if(page().console_lines(), [](const std::string& line) {
            return line.starts_with("[TokenCheck]");
        });
    };
    const auto checks_before = token_checks();
    page().window().open_seo_web_page();
    EXPECT_TRUE(page().host()->shown());
    ASSERT_TRUE(
        WebConsoleHarness::wait_until([&] { return token_checks() > checks_before; }, 10000));
    eval_ok("document.querySelectorAll('.modal-overlay').forEach(o => o.remove()); return null;");
    screenshot("web_console_seo");
}

// Opening the console's pages, each for the first time and again, makes the window's QML say
// nothing (no binding loop, no failed binding).
TEST_F(WebConsolePageTest, OpeningThePagesLeavesNoQmlWarning) {
    QtMessages said;
    ASSERT_TRUE(page().open_seo());
    ASSERT_TRUE(page().open_ops());
    page().open_native();
    ASSERT_TRUE(page().open_ops());
    ASSERT_TRUE(page().open_seo());
    EXPECT_FALSE(said.contains("qrc:/Velmora/")) << said.text();
    EXPECT_FALSE(said.contains("Binding loop")) << said.text();
}

TEST_F(WebConsolePageTest, OutsideAddressesNeverReplaceOurDocument) {
    std::atomic<int> requests = 0;
    LoopbackHttpServer server([&](httplib::Server& routes) {
        routes.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content("<html><body>outside</body></html>", "text/html");
        });
    });
    ASSERT_TRUE(page().open_seo());
    const std::string target = server.url("/away");
    eval_ok("location.href = '" + target + "'; return null;");
    eval_ok("window.open('" + target + "?w'); return null;");
    eval_ok("const a = document.createElement('a'); a.href = '" + target +
            "?b'; a.target = '_blank'; document.body.appendChild(a); a.click(); return null;");
    for (const char* address :
         {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.c", "velmorax://x/y"}) {
        eval_ok(std::string("window.open('") + address + "'); location.href = '" + address +
                "'; return null;");
    }
    // Addresses sent after all the others, both ways: once they have reached the system
    // browser, every address before them has been decided.
    const std::string last = server.url("/last");
    eval_ok("window.open('" + last + "?w'); location.href = '" + last + "'; return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            const auto& opened = page().opened();
            return std::ranges::count(opened, last) + std::ranges::count(opened, last + "?w") == 2;
        },
        10000));
    auto opened = page().opened();
    if (opened.size() >= 2) {
        std::sort(opened.end() - 2, opened.end()); // the two ways may arrive in either order
    }
    EXPECT_EQ(opened,
              (std::vector<std::string>{target, target + "?w", target + "?b", last, last + "?w"}));
    EXPECT_EQ(requests.load(), 0);
    // The last refused navigation leaves our document as it was once it is dropped.
    EXPECT_TRUE(
        WebConsoleHarness::wait_until([&] { return page().host()->document_ready(); }, 10000));
    EXPECT_EQ(eval_ok("return location.href;"), "velmora://console/seo");
    EXPECT_TRUE(page().dialogs().empty());
}

TEST_F(WebConsolePageTest, AForeignPageInTheViewReachesNothing) {
    std::atomic<int> requests = 0;
    const std::string foreign_page = R"(<html><body><script>
      window.results = [];
      try { window.ipc.postMessage('{"id":1,"cmd":"probe"}'); results.push('ipc'); }
      catch (e) { results.push('no ipc'); }
      results.push(typeof qt === 'undefined' ? 'no transport' : 'transport');
      document.dispatchEvent(new CustomEvent('velmora-ipc', {detail: '{"id":2,"cmd":"probe"}'}));
    </script></body></html>)";
    LoopbackHttpServer server([&](httplib::Server& routes) {
        routes.Get("/foreign", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(foreign_page, "text/html");
        });
    });
    std::atomic<int> probes = 0;
    page().routes().commands["probe"] = [&](const webview::CommandCall&) {
        ++probes;
        return answer(CommandResult::empty());
    };
    ASSERT_TRUE(page().open_seo());
    page().set_navigation_guard(false);
    eval_ok("location.href = '" + server.url("/foreign") + "'; return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            const auto outcome = page().eval("return document.body.textContent;", 1000);
            return requests > 0 && outcome.ok && outcome.value.is_string() &&
                   outcome.value.get<std::string>().find("window.results") != std::string::npos;
        },
        10000));
    EXPECT_FALSE(page().host()->shows_our_document());
    // The raw transport message of the channel, while the app switches pages.
    eval_ok("if (window.qt && qt.webChannelTransport) qt.webChannelTransport.send("
            "JSON.stringify({type: 6, object: 'host', method: 'postMessage', id: 9,"
            " args: ['[\"x\",\"{\\\"id\\\":3,\\\"cmd\\\":\\\"probe\\\"}\"]']})); return null;");
    const auto token_pushes_before = page().console_lines().size();
    page().window().open_ops_page();
    page().window().open_seo_web_page();
    ASSERT_TRUE(page().wait_for_document());
    // A round trip from our document: whatever reached the channel before has been handled.
    eval_ok("await hostInvoke('settle_channel'); return null;");
    EXPECT_EQ(probes.load(), 0);
    EXPECT_GE(page().console_lines().size(), token_pushes_before);
    EXPECT_EQ(eval_ok("return location.href;"), "velmora://console/seo");
}

// While our own page is current, a message under any document id but the one it announced
// reaches nothing; the page's own messages still do.
TEST_F(WebConsolePageTest, AnotherDocumentIdReachesNothingWhileOurPageIsCurrent) {
    std::vector<std::string> probes;
    page().routes().commands["probe"] = [&](const webview::CommandCall& call) {
        probes.push_back(call.args.value("from", ""));
        return answer(CommandResult::empty());
    };
    ASSERT_TRUE(page().open_seo());
    ASSERT_TRUE(page().host()->document_ready());
    auto* endpoint = qobject_cast<app::ChannelEndpoint*>(
        page().host()->endpoint(static_cast<int>(webview::ConsolePage::Seo)));
    ASSERT_NE(endpoint, nullptr);
    LogCapture log;
    // What the channel hands over for a message sent under an id of the right form.
    endpoint->postMessage(QString::fromStdString(
        json::array({std::string(32, 'a'),
                     json{{"id", 7}, {"cmd", "probe"}, {"args", {{"from", "elsewhere"}}}}.dump()})
            .dump()));
    eval_ok("window.ipc.postMessage(JSON.stringify({id: 8, cmd: 'probe', args: {from: 'page'}}));"
            "return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !probes.empty(); }, 10000));
    EXPECT_EQ(probes, std::vector<std::string>{"page"});
    EXPECT_TRUE(log.contains("[WARN] [IPC] 丢弃消息：发送者不是当前页面")) << log.text();
}

TEST_F(WebConsolePageTest, TheSyncWindowsSettingsButtonLeadsToTheProtectionPage) {
    app::MainWindow& window = page().window();
    window.open_sync_window();
    ASSERT_TRUE(window.get_sync_window_visible());
    window.open_ssh_settings(); // "⚙": the view is made on this first use
    EXPECT_FALSE(window.get_sync_window_visible());
    EXPECT_EQ(window.get_current_page(), 2);
    ASSERT_TRUE(page().wait_for_document());
    EXPECT_TRUE(page().host()->shown());
    EXPECT_EQ(eval_ok("return [document.title, !!document.getElementById('sshTopbar')];"),
              json::parse(R"(["智能运维", true])"));
}

// Leaving a page for the other tab and coming back shows it as the user left it: nothing is
// loaded or asked again.
TEST_F(WebConsolePageTest, BothPagesKeepTheirStateAcrossTabSwitches) {
    std::map<std::string, int> asked;
    page().routes().ops = [&asked](const webview::CommandCall& call) {
        const std::string name(call.cmd);
        ++asked[name];
        if (name == "ops_ssh_load_profiles") {
            return answer(CommandResult::from_json(
                json{{"profiles", json::parse(R"([{"id": "a", "name": "甲", "host": "10.0.0.1"},
                                                  {"id": "b", "name": "乙", "host": "10.0.0.2"}])")}}));
        }
        if (name == "ops_ssh_status") {
            return answer(CommandResult::from_json(json{{"connected", false}}));
        }
        return answer(CommandResult::from_json(name == "ops_wl_list" ? json::array()
                                                                     : json{{"success", true}}));
    };
    ASSERT_TRUE(page().open_seo());
    const std::string helpers = page_helpers(5000);
    eval_ok(helpers + "App.navTo('keywords');"
                      "document.querySelector('.content-area').scrollTop = 0;");
    // A page's view, with the page process it runs, is made when the page is first shown.
    const auto ops_view = [&] { return page().view().findChild<QObject*>("webConsoleOpsView"); };
    EXPECT_EQ(ops_view(), nullptr);

    ASSERT_TRUE(page().open_ops());
    EXPECT_NE(ops_view(), nullptr);
    const std::string shown =
        "return [text('.ssh-pill'), !!document.getElementById('sshConfigModal'),"
        "  document.getElementById('sshName') && document.getElementById('sshName').value];";
    eval_ok(helpers + "await until(() => text('.ssh-pill').includes('甲'));"
                      "click('.ssh-arrow[data-step=\"1\"]');"
                      "click('[data-action=openSshConfig]');"
                      "document.getElementById('sshName').value = '乙（改）';");
    const json before = eval_ok(helpers + shown);
    EXPECT_EQ(before, json::parse(R"(["乙 ▼", true, "乙（改）"])"));
    const auto asked_before = asked;

    ASSERT_TRUE(page().open_seo());
    EXPECT_EQ(eval_ok("return STATE.currentPage;"), "keywords");
    ASSERT_TRUE(page().open_ops());
    EXPECT_EQ(eval_ok(helpers + shown), before);
    EXPECT_EQ(asked, asked_before) << "the page asked nothing again";
    EXPECT_EQ(asked["ops_ssh_load_profiles"], 1);
}
