/*
 * Drives the fourth-stage detection page from button click to stored rows, with a real browser and
 * local web pages in place of the AI sites. The fixture replaces five host routes with wrappers
 * that call the real handlers and append each reply to a shared list, so a test can check which
 * commands ran and in what order. One test follows four prepared answers through the stage cards,
 * the database rows, the questions sent and the history table. The other stops at a missing login
 * and checks that cancelling leaves no question, no row and no browser.
 */
#include "support/chrome_setup.h"
#include "support/fake_chat_site.h"
#include "web/console/seo_page_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Step 6 of the workbench as the program runs it: the real Chrome commands launch Debian's
// chromium headless (profile in the test's folder, a free port) and the real workers ask the
// loopback chat site, which stands for both AI sites: 豆包 is its chat page (logged in),
// DeepSeek its page with a login button. Every Chrome command's immediate reply is kept.
class RegressionChromePage : public SeoPageTest {
protected:
    // Launching a browser and four stages take their time on a busy machine.
    RegressionChromePage()
        : SeoPageTest(page_helpers(120000) +
                          "const cards = () => [1, 2, 3, 4].map(n => {"
                          "  const card = document.getElementById('reg-stage-' + n);"
                          "  return card.querySelector('.stage-status-icon').textContent;"
                          "});"
                          "const idle = () => !RegressionPage.isDetecting;",
                      300000) {}

    // The base SetUp comes first because the page, routes and temp folder used below belong to it.
    // The wrappers must be in place before a test clicks anything, or the earliest replies would
    // be missing from replies_.
    void SetUp() override {
        SeoPageTest::SetUp();
        webview::HostSetup setup;
        // The order of the two addresses matters: the first serves tasks whose client is 豆包, the
        // second those for DeepSeek.
        setup.chrome =
            headless_chrome_setup(port_, {site_.url("streamed-fetch"), site_.url("login-button")});
        setup.chrome.profile_dir = temp_ / "chrome_profile";
        page().use_host_setup(setup);
        for (const char* name :
             {"regression_ensure_chrome", "regression_check_login_cdp", "regression_open_login_cdp",
              "regression_close_chrome", "regression_detect"}) {
            // A copy of the handler, taken before the slot is overwritten. Looking the route up
            // again inside the wrapper would find the wrapper itself and recurse without end.
            auto real = page().routes().host.at(name);
            page().routes().host[name] = [this, name, real](const webview::CommandCall& call) {
                const auto text = [](const CommandResult& result) {
                    return result.ok() ? result.json_text() : result.message();
                };
                // The Chrome commands answer from their lane's end on the UI thread: their
                // answer is noted when it comes. A regression stage answers from its worker.
                const bool stage = std::string_view(name) == "regression_detect";
                // A stage keeps its own reply_later, so its late answer is never appended to
                // replies_, a plain vector without a lock. For the other commands the callback is
                // wrapped, and the text is noted before the result is moved on to the page.
                const webview::CommandCall noted{
                    call.cmd, call.args, call.context,
                    stage ? call.reply_later
                          : webview::ReplyLater(
                                [this, name, text, later = call.reply_later](CommandResult result) {
                                    replies_.emplace_back(name, text(result));
                                    later(std::move(result));
                                })};
                auto result = real(noted);
                // An empty result means the answer comes later. For a stage the word "later" marks
                // the call; for a Chrome command nothing is added here, since the wrapped callback
                // will do it, and adding both would count the command twice.
                if (!result) {
                    if (stage) {
                        replies_.emplace_back(name, "later");
                    }
                } else {
                    replies_.emplace_back(name, text(*result));
                }
                return result;
            };
        }
        // The keyword 智能办公 and the domain site.test return in the expected questions, and 6,
        // in_progress and 豆包 in the expected task row.
        replace_tasks("(1, '官网优化', 'site.test', 6, '智能办公', 'in_progress', '豆包')");
    }

    void show_step_six() {
        open_task(1, "await until(() => document.getElementById('btn-regression-detect'));");
    }

    // Waits up to 30 seconds for the debugging port to fall silent, and only then looks at the
    // bridge, which must have been emptied too. A port that still answers gives false without
    // reading the bridge.
    bool browser_gone() {
        return WebConsoleHarness::wait_until([&] { return !loopback_port_answers(port_); },
                                             30000) &&
               !*page().webview_state().chrome_bridge;
    }

    std::uint16_t port_ = free_loopback_port();
    FakeChatSite site_;
    std::vector<std::pair<std::string, std::string>> replies_;
};

} // namespace

TEST_F(RegressionChromePage, EachStageIsAskedInChromeAndThePageShowsTheRowsTheWorkerStored) {
    // One answer per stage, in order: JSON inside prose, JSON in a code fence with success false,
    // no JSON at all, and an outer false wrapping an inner object with success true. The cards
    // then read ✅, ⚠, ❌, ✅: for the fourth the inner verdict decides.
    site_.answer_streams_in_turn({
        "检索完成，结论如下：{\"success\": true, \"content\": [\"1.官网 site.test\", "
        "\"2.<b>粗</b>\"]} 以上。",
        "结果：\n```json\n{\"success\": false, \"content\": [\"3.别处\"]}\n```\n",
        "我无法完成这个任务。",
        "{\"success\": false, \"content\": {\"success\": true, \"content\": [\"x\"]}}",
    });
    show_step_six();
    const json state =
        eval_ok("click('#btn-regression-detect');"
                "await until(() => idle() && !['pending', 'running'].includes("
                "  RegressionPage.stageStatus[4]));"
                "return {cards: cards(), batch: RegressionPage.currentBatchId,"
                "  groups: [...document.querySelectorAll('.regression-detail-group')].map(g =>"
                "    [(g.querySelector('.pass-tag') || {}).textContent || '',"
                "     [...g.querySelectorAll('li')].map(li => li.innerHTML)]),"
                "  confirm: !!document.querySelector('.regression-confirm')};");
    EXPECT_EQ(state["cards"], json::parse(R"(["✅", "⚠", "❌", "✅"])"));
    // The items are read as innerHTML, so the <b> of the first answer must come back as &lt;b&gt;,
    // which shows it was put in as text and not as markup.
    EXPECT_EQ(state["groups"],
              json::parse(R"([["达标", ["1.官网 site.test", "2.&lt;b&gt;粗&lt;/b&gt;"]],
        ["未达标", ["3.别处"]], ["检测失败", []], ["达标", ["x"]]])"));
    EXPECT_FALSE(state["confirm"]);

    // The rows as the worker wrote them, one per stage of the page's batch.
    const std::string batch = state["batch"];
    // In SQLite, joining with NULL gives NULL, and group_concat skips such rows. The expected text
    // therefore also proves that an unused result or error_msg is stored as an empty string: row 1
    // ends in a bare bar, row 3 has two bars together. Row 4 keeps the outer success false,
    // although the page shows it as passed.
    EXPECT_EQ(query_text("SELECT group_concat(stage || '|' || stage_type || '|' || status || '|' "
                         "|| result || '|' || error_msg, '\n') FROM (SELECT * FROM "
                         "regression_task WHERE task_id = 1 AND batch_id = '" +
                         batch + "' ORDER BY stage)"),
              "1|web_complete_01|2|{\"content\":[\"1.官网 site.test\",\"2.<b>粗</b>\"],"
              "\"success\":true}|\n"
              "2|web_complete_02|2|{\"content\":[\"3.别处\"],\"success\":false}|\n"
              "3|web_complete_03|3||JSON 解析错误: 提取JSON失败: 无法从AI响应中提取有效JSON，"
              "响应前500字符: 我无法完成这个任务。\n"
              "4|web_complete_04|2|{\"content\":{\"content\":[\"x\"],\"success\":true},"
              "\"success\":false}|");
    // The task stays at step 6 and in progress, as it was set up: a finished detection does not
    // move it on.
    EXPECT_EQ(task_row(1), "6|in_progress|豆包");

    // Each stage put its own question to the chat site.
    const auto prompts = site_.submissions();
    // Exactly four also means that the unreadable third answer was not asked for again. It must be
    // an ASSERT, as the loop below indexes a table of four.
    ASSERT_EQ(prompts.size(), 4u);
    // The closing newline pins the end of the number; without it, idx<10 would also match idx<100.
    const char* thresholds[] = {"flag=idx<50\n", "flag=idx<10\n", "flag=idx<10\n", "flag=idx<3\n"};
    for (std::size_t stage = 0; stage < prompts.size(); ++stage) {
        EXPECT_NE(prompts[stage].find("搜索「智能办公」"), std::string::npos) << prompts[stage];
        EXPECT_NE(prompts[stage].find("是否有「site.test」"), std::string::npos) << prompts[stage];
        EXPECT_NE(prompts[stage].find(thresholds[stage]), std::string::npos) << prompts[stage];
    }

    // The program launched Chrome, found the site logged in, and closed Chrome at the end (its
    // answer comes from the worker that closed it).
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return replies_.size() == 7; }, 30000));
    // Seven replies make up a full run: launch at index 0, login check at 1, the stages at 2 to 5,
    // and the close at 6.
    EXPECT_EQ(replies_[0], std::make_pair(std::string("regression_ensure_chrome"),
                                          json{{"port", port_}, {"status", "launched"}}.dump()));
    EXPECT_EQ(replies_[1], std::make_pair(std::string("regression_check_login_cdp"),
                                          std::string(R"({"ai_client":"豆包","logged_in":true})")));
    for (std::size_t index = 2; index < 6; ++index) {
        EXPECT_EQ(replies_[index],
                  std::make_pair(std::string("regression_detect"), std::string("later")));
    }
    EXPECT_EQ(replies_[6].first, "regression_close_chrome");
    EXPECT_TRUE(browser_gone());

    // The history reads the same rows.
    const json history =
        eval_ok("RegressionPage.showHistory();"
                "await until(() => document.querySelector('.history-table'));"
                "return [...document.querySelectorAll('.history-table tbody tr')][0].textContent;");
    // The four stage verdicts in order, 达标, 未达标, 失败, 达标, followed by the 展开 label; textContent
    // joins the cells without spaces.
    EXPECT_NE(history.get<std::string>().find("达标未达标失败达标展开"), std::string::npos)
        << history;
}

TEST_F(RegressionChromePage, ASiteThatWantsALoginGetsThePromptAndCancellingClosesChrome) {
    // Changed before the page is opened, so that the task is loaded with the client whose site
    // shows a login button.
    exec("UPDATE opt_tasks SET ai_client = 'DeepSeek' WHERE id = 1");
    show_step_six();
    // The title is read before the login button is clicked, so the value returned is the prompt as
    // it first appeared.
    const json prompt = eval_ok("click('#btn-regression-detect');"
                                "await until(() => document.getElementById('btn-cdp-recheck'));"
                                "const shown = text('.regression-login-title');"
                                "click('#btn-cdp-login');"
                                "await until(() => text('#btn-cdp-login') === "
                                "  '已打开，请在Chrome中登录');"
                                "return shown;");
    EXPECT_EQ(prompt, "未登录 DeepSeek");
    // The login page stays open in a tab of its own for the user.
    EXPECT_TRUE(WebConsoleHarness::wait_until(
        [&] {
            // Chrome's debugging port lists its open tabs with their addresses under /json/list.
            // The request is repeated because the tab may take a moment to appear, and a failed
            // request counts as not yet.
            httplib::Client client("127.0.0.1", port_);
            const auto list = client.Get("/json/list");
            return list && list->body.find(site_.url("login-button")) != std::string::npos;
        },
        30000));

    eval_ok("[...document.querySelectorAll('.regression-login-prompt button')]"
            "  .find(b => b.textContent === '取消').click();"
            "await until(() => !document.getElementById('btn-cdp-recheck') && idle());");
    EXPECT_TRUE(browser_gone());
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return replies_.size() == 4; }, 30000));
    std::vector<std::string> names;
    for (const auto& [name, reply] : replies_) {
        names.push_back(name);
    }
    // No regression_detect is among the names: the run ended at the login check, before any stage
    // was started.
    EXPECT_EQ(names,
              (std::vector<std::string>{"regression_ensure_chrome", "regression_check_login_cdp",
                                        "regression_open_login_cdp", "regression_close_chrome"}));
    EXPECT_EQ(replies_[1].second, R"({"ai_client":"DeepSeek","logged_in":false})");
    EXPECT_TRUE(site_.submissions().empty());
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM regression_task"), "0");
}
