/*
 * Drives the regression check of the workbench page against scripted answers and compares what the
 * page shows with what it sent and stored. Each test prepares the task row and the queued answers
 * first, then opens step 6, clicks in page script and waits for a condition before it reads a
 * snapshot back as JSON. The command handlers and the test body share one Script object: handlers
 * log calls into it and take their answers from it. Task reads and updates pass through to the
 * real commands, so the stored row can be checked as well. Order matters, because opening step 6
 * empties the call log.
 */
#include "seo_page_fixture.h"

#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The page-side helpers, cards() lists each stage card's classes and icon, idle() tells
// whether no check runs.
const std::string regression_helpers =
    page_helpers(10000) +
    "const cards = () => [1, 2, 3, 4].map(n => {"
    "  const card = document.getElementById('reg-stage-' + n);"
    "  return card.className + ' ' + card.querySelector('.stage-status-icon').textContent;"
    "});"
    "const idle = () => !RegressionPage.isDetecting;";

// The order in which the page sent its commands, and what the stand-ins of the Chrome
// commands and of the stage check answer: a page test has no browser and no chat site
// (tests/web/console_chrome runs them for real). The task commands are the real ones.
struct Script {
    // Consumed from the front, one entry per login check. With {false, false, true} the first two
    // checks report no login and the third reports one; a fourth would find the queue empty and
    // get true.
    std::deque<bool> logged_in;                    // answers of the login checks; then true
    std::map<std::int64_t, CommandResult> answers; // by stage; a passed stage when missing
    std::vector<std::pair<std::string, json>> calls;
    // Taken when a stage request arrives, before its answer is built, so index 0 belongs to the
    // first request. Unlike calls, this list is not emptied by show_step_six().
    std::vector<Clock::time_point> detect_times;
    CommandResult close_answer = CommandResult::empty(); // of regression_close_chrome

    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& [name, args] : calls) {
            names.push_back(name);
        }
        return names;
    }
    // Keeps the order of sending, so args_of("regression_detect")[2] is the third stage request. A
    // command that was not sent gives an empty vector, so check the size before indexing.
    std::vector<json> args_of(const std::string& name) const {
        std::vector<json> found;
        for (const auto& [each, args] : calls) {
            if (each == name) {
                found.push_back(args);
            }
        }
        return found;
    }
};

// Step 6 of the workbench on task 1 of the program's database, at step 6 with an AI site chosen.
class RegressionPageTest : public SeoPageTest {
protected:
    RegressionPageTest() : SeoPageTest(regression_helpers, 30000) {}

    // The base set-up has to run first, since the row and the routes belong to the database and
    // page it prepares. The handlers are replaced before a test opens the task, so nothing the
    // workbench sends from then on escapes the log.
    void SetUp() override {
        SeoPageTest::SetUp();
        replace_tasks(
            "(1, '官网优化', 'https://site.test', 6, '智能办公, 协同', 'in_progress', '豆包')");
        script_commands();
    }

    void script_commands() {
        // A local copy of the shared pointer, so that the handlers capture it by value instead of
        // capturing the fixture. The log then lives as long as any handler that can still write to
        // it.
        auto script = script_;
        // Wraps an answer function in a handler that logs first and answers second, so a call that
        // ends in failure is recorded too. The answer is taken by value and copied into the
        // handler, which keeps it usable after this function returns.
        auto recorded = [script](std::string name, auto answer) {
            return [script, name,
                    answer](const webview::CommandCall& call) -> std::optional<CommandResult> {
                script->calls.emplace_back(name, call.args);
                return answer(call);
            };
        };
        auto& routes = page().routes();
        for (const char* name : {"get_opt_task", "update_opt_task"}) {
            // at() fetches the real handler and recorded() copies it before the entry is
            // overwritten, so the wrapper calls the original and not itself. at() also throws if
            // the command is not registered, where operator[] would quietly wrap an empty entry.
            routes.commands[name] = recorded(name, routes.commands.at(name));
        }
        routes.host["regression_ensure_chrome"] =
            recorded("regression_ensure_chrome", [](const webview::CommandCall&) {
                return CommandResult::success(R"({"port":9223,"status":"launched"})");
            });
        routes.host["regression_check_login_cdp"] =
            recorded("regression_check_login_cdp", [script](const webview::CommandCall& call) {
                // The default once the queue has run out: a test that sets no login answers goes
                // straight on to the stages.
                bool logged_in = true;
                if (!script->logged_in.empty()) {
                    logged_in = script->logged_in.front();
                    script->logged_in.pop_front();
                }
                return CommandResult::from_json(
                    json{{"ai_client", call.args["ai_client"]}, {"logged_in", logged_in}});
            });
        routes.host["regression_open_login_cdp"] =
            recorded("regression_open_login_cdp", [](const webview::CommandCall&) {
                return CommandResult::success(
                    R"({"message":"请在Chrome中完成登录后继续","opened":true})");
            });
        routes.host["regression_close_chrome"] =
            recorded("regression_close_chrome",
                     [script](const webview::CommandCall&) { return script->close_answer; });
        routes.host["regression_detect"] =
            recorded("regression_detect", [script](const webview::CommandCall& call) {
                script->detect_times.push_back(Clock::now());
                // A request without a stage number reads as stage 0. No test scripts an answer for
                // 0, so it would get the passing answer below.
                const auto answer = script->answers.find(call.args.value("stage", std::int64_t{0}));
                if (answer != script->answers.end()) {
                    return answer->second;
                }
                // The verdict travels as JSON text inside the result field, not as a nested
                // object, so the page has to parse it a second time. One test answers with a real
                // object instead to cover that form.
                return CommandResult::from_json(
                    json{{"result", R"({"success":true,"content":["ok"]})"}});
            });
    }

    // Opens the task in the workbench and shows its step 6 as a click on the step bar does;
    // the record of calls starts there.
    void show_step_six() {
        // Waits for the stage cards to exist before returning, because the tests click the check
        // button at once. Rows changed with exec() before this call are the ones the workbench
        // opens with.
        open_task(1, "click('.flow-step-item[data-step=\"6\"]');"
                     "await until(() => document.querySelector('#ds-regression-area "
                     ".regression-stages'));");
        // Drops the task reads made by the opening itself, so that names() can be compared with an
        // exact list. Queued login and stage answers are left alone, which lets tests set them
        // before the call.
        script_->calls.clear();
    }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

} // namespace

TEST_F(RegressionPageTest, WithoutAnAiSiteNothingIsSent) {
    exec("UPDATE opt_tasks SET ai_client = '' WHERE id = 1");
    show_step_six();
    // idle() is already true before the click has any effect, so the wait also asks for a toast.
    // Together they mean that the check started, gave its message and ended.
    const json state = eval_ok("document.getElementById('btn-regression-detect').click();"
                               "await until(() => toasts().length > 0 && idle());"
                               "return {toasts: toasts(), cards: cards(),"
                               "  detail: text('#regression-detail')};");
    EXPECT_EQ(state["toasts"], json::array({"请先在步骤2选择AI模型"}));
    // The check reads the task afresh and stops right there: Chrome is not started, no login is
    // checked and the task is not updated.
    EXPECT_EQ(script_->names(), std::vector<std::string>{"get_opt_task"});
    EXPECT_EQ(state["detail"], "检测详情点击\"回归检测\"按钮后，检测结果将显示在此处");
}

TEST_F(RegressionPageTest, StagesRunInTurnAndAFailedStageDoesNotStopTheCheck) {
    // One step behind the check, so that the update sent at its start has something to change: the
    // row must end at step 6.
    exec("UPDATE opt_tasks SET step = 5 WHERE id = 1");
    // Four different outcomes, one per stage. Stage 1 has an outer success of false around a
    // content object that says true, and the inner verdict counts: it passes with "x". Stage 2
    // fails as a command. Stage 3 returns text that cannot be parsed, which reads as not passed
    // with no lines. Stage 4 sends an object, and its markup must come out escaped.
    script_->answers = {
        {1, CommandResult::from_json(json{
                {"result", R"({"success":false,"content":{"success":true,"content":["x"]}})"}})},
        {2, CommandResult::failure("连接Chrome CDP失败(port=9223): refused")},
        {3, CommandResult::from_json(json{{"result", "这不是 JSON"}})},
        // Only JSON true passes: the text "false" does not.
        {4, CommandResult::from_json(
                json{{"result", {{"success", "false"}, {"content", {"y", "<b>粗</b>"}}}}})},
    };
    show_step_six();
    // Waiting until stage 1 has left pending while the check still runs makes sure that the second
    // click lands in the middle of a run. That click must be ignored, and the call list further
    // down proves it by holding a single get_opt_task.
    const json state =
        eval_ok("document.getElementById('btn-regression-detect').click();"
                "await until(() => RegressionPage.stageStatus[1] !== 'pending' && !idle());"
                "const busy = text('.detecting-hint');"
                "document.getElementById('btn-regression-detect').click();"
                "await until(idle);"
                "return {busy, cards: cards(), pass: RegressionPage.stagePass,"
                "  results: RegressionPage.stageResults, batch: RegressionPage.currentBatchId,"
                "  groups: [...document.querySelectorAll('.regression-detail-group')].map(g =>"
                "    [g.querySelector('.regression-detail-name').textContent,"
                "     (g.querySelector('.pass-tag') || {}).textContent || '',"
                "     [...g.querySelectorAll('li')].map(li => li.innerHTML)]),"
                "  confirm: !!document.querySelector('.regression-confirm'),"
                "  hint: !!document.querySelector('.detecting-hint')};");
    EXPECT_EQ(state["busy"], "检测中，请稍候...");
    EXPECT_EQ(state["cards"], json::parse(R"([
        "regression-stage-card status-completed ✅", "regression-stage-card status-failed ❌",
        "regression-stage-card status-not_passed ⚠", "regression-stage-card status-not_passed ⚠"])"));
    EXPECT_EQ(state["groups"], json::parse(R"([
        ["网站/引导词被参考前50", "达标", ["x"]], ["网站/引导词被参考前10", "检测失败", []],
        ["网站/引导词被引用前10", "未达标", []],
        ["网站/引用词被引用前3", "未达标", ["y", "&lt;b&gt;粗&lt;/b&gt;"]]])"));
    // Stage 2 failed, so the button to confirm is withheld. A stage that was merely not passed
    // does not withhold it: the stored batch in the last test has one and still offers the button.
    EXPECT_FALSE(state["confirm"]);
    EXPECT_FALSE(state["hint"]);
    screenshot("regression_step6_mixed");

    // One task read for two clicks, one stage request per stage, Chrome released at the end.
    EXPECT_EQ(script_->names(),
              (std::vector<std::string>{
                  "get_opt_task", "regression_ensure_chrome", "regression_check_login_cdp",
                  "update_opt_task", "regression_detect", "regression_detect", "regression_detect",
                  "regression_detect", "regression_close_chrome"}));
    // The stored step 5 is raised to 6 by this update, while the summary, status and AI site are
    // sent back as they were. The summary is also what the stage requests carry as keyword.
    EXPECT_EQ(script_->args_of("update_opt_task")[0],
              json::parse(R"({"id":1,"step":6,"status":"in_progress","summary":"智能办公, 协同",
                              "ai_client":"豆包"})"));
    EXPECT_EQ(task_row(1), "6|in_progress|豆包");
    const std::string batch = state["batch"];
    // The id is made anew for each run, so its shape alone can be checked here. The loop below
    // then requires the same id in all the stage requests, which is what binds them into one
    // batch.
    EXPECT_TRUE(std::regex_match(batch, std::regex("reg_[0-9]{13}_[0-9a-z]{1,6}"))) << batch;
    const auto detects = script_->args_of("regression_detect");
    // Whole objects are compared, so an extra or absent field fails as well as a wrong value.
    // Index 0 stands for stage 1 with type web_complete_01, index 3 for stage 4 with
    // web_complete_04.
    for (std::size_t index = 0; index < detects.size(); ++index) {
        EXPECT_EQ(detects[index], json({{"task_id", 1},
                                        {"batch_id", batch},
                                        {"stage", index + 1},
                                        {"stage_type", fmt::format("web_complete_0{}", index + 1)},
                                        {"keyword", "智能办公, 协同"},
                                        {"website", "https://site.test"},
                                        {"ai_client", "豆包"},
                                        {"use_cdp", true}}));
    }
    // The stage after the failed one starts after the same pause as any other.
    ASSERT_EQ(script_->detect_times.size(), 4u);
    // Entries 1 and 2 are the requests of stage 2, which failed, and stage 3. Just a lower bound
    // is checked, so a slow machine cannot break the test, while a page that skipped the pause
    // after a failure would.
    EXPECT_GE(script_->detect_times[2] - script_->detect_times[1], std::chrono::milliseconds(480));
}

TEST_F(RegressionPageTest, ConfirmationAdvancesToStepSevenAndTheFinishedTaskLocksTheCheck) {
    show_step_six();
    // No answers are scripted, so all the stages pass. The condition on stage 4 is needed because
    // idle() alone would also hold before the run begins.
    const json done =
        eval_ok("click('#btn-regression-detect');"
                "await until(() => idle() && RegressionPage.stageStatus[4] !== 'pending');"
                "return {cards: cards(), confirm: text('.regression-confirm')};");
    EXPECT_EQ(done["confirm"],
              "🎉 全部四个阶段检测已完成！确认后将进入步骤7「优化报告」，前6步将锁定"
              "不可操作。✅ 确认优化完成，下一步");

    // The button goes through the workbench's advance, which asks first.
    page().clear_records();
    const json advanced = eval_ok(
        "click('[data-action=regConfirm]');"
        "await until(() => WorkbenchPage.currentStep === 7 && document.querySelector("
        "  '.flow-step-item.current[data-step=\"7\"]'));"
        "return {icons: [...document.querySelectorAll('.flow-step-icon')].map(i => i.textContent),"
        "  panel: text('.wb-op-head .text-secondary'), advance: text('[data-action=nextStep]'),"
        "  regression: !!document.getElementById('ds-regression-area')};");
    // The list holds exactly one question because the records were cleared just before the click.
    // A second question, or one asked by the confirm button itself in addition to the advance,
    // would fail here.
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"回归检测已全部完成，确认进入下一步「优化报告」？\n\n"
                                       "确认后前6步将锁定不可操作。"});
    EXPECT_EQ(advanced, json::parse(R"({"icons": ["✅","✅","✅","✅","✅","✅","🔄"],
        "panel": "优化报告 操作界面", "advance": "完成", "regression": false})"));
    EXPECT_EQ(task_row(1), "7|in_progress|豆包");

    // Finishing the report step completes the task: step 6 is locked from then on.
    script_->calls.clear();
    // The check button is gone once the task is completed, so startDetection() is called directly
    // to show that the function refuses by itself. Toasts may still be on the page from earlier
    // steps; counting them first and slicing from that count leaves those raised by the refusal.
    const json locked =
        eval_ok("click('[data-action=nextStep]');"
                "await until(() => !document.querySelector('[data-action=nextStep]'));"
                "click('.flow-step-item[data-step=\"6\"]');"
                "await until(() => document.querySelector('.regression-locked-banner'));"
                "const before = toasts().length;"
                "RegressionPage.startDetection();"
                "return {banner: text('.regression-locked-banner'), cards: cards(),"
                "  detect: !!document.getElementById('btn-regression-detect'),"
                "  history: text('.regression-actions'), confirm: !!document.querySelector("
                "'.regression-confirm'), toast: toasts().slice(before)};");
    // Finishing keeps the step at 7 and changes the status alone. It is the completed status that
    // goes with the lock, since a task at step 7 in progress can still be checked, as the login
    // test shows.
    EXPECT_EQ(task_row(1), "7|completed|豆包");
    EXPECT_EQ(locked["banner"], "🔒优化已完成确认，前6步已锁定不可操作。");
    EXPECT_FALSE(locked["detect"]);
    EXPECT_FALSE(locked["confirm"]);
    EXPECT_EQ(locked["history"], "📋 历史检测记录");
    EXPECT_EQ(locked["toast"], json::array({"优化已确认完成，无法再次检测"}));
    EXPECT_EQ(locked["cards"][0], "regression-stage-card status-pending ▷");
    // Only the advance wrote the task; the refused check sent nothing.
    EXPECT_EQ(script_->names(), std::vector<std::string>{"update_opt_task"});
}

TEST_F(RegressionPageTest, LoginPromptOpensTheLoginPageAndRechecksBeforeTheStages) {
    exec("UPDATE opt_tasks SET step = 7 WHERE id = 1");
    // One answer for the check made by the first click and one for each of the two rechecks: the
    // prompt appears, stays after the first recheck, and gives way to the stages after the second.
    script_->logged_in = {false, false, true};
    show_step_six();
    const json prompt = eval_ok(
        "document.getElementById('btn-regression-detect').click();"
        "await until(() => document.getElementById('btn-cdp-recheck'));"
        "return {text: text('.regression-login-prompt'), busy: RegressionPage.isDetecting};");
    EXPECT_EQ(prompt["text"],
              "🔐未登录 豆包回归检测需要通过 豆包 进行AI分析请先在Chrome浏览器中登录 豆包"
              "🔗 打开 豆包 登录页🔄 已完成登录，重新检测取消");
    // The run counts as busy while the prompt waits for the user, so idle() cannot be used to
    // detect that the prompt is shown.
    EXPECT_TRUE(prompt["busy"]);
    screenshot("regression_login_prompt");

    // The first recheck is over when its toast is there and the recheck button is in the document
    // again; clicking before that could hit a button that is being replaced. The toasts are copied
    // at that point, before the last recheck can add to them.
    const json steps = eval_ok(
        "document.getElementById('btn-cdp-login').click();"
        "await until(() => text('#btn-cdp-login') === '已打开，请在Chrome中登录');"
        "document.getElementById('btn-cdp-recheck').click();"
        "await until(() => toasts().length > 0 && document.getElementById('btn-cdp-recheck'));"
        "const still = toasts();"
        "document.getElementById('btn-cdp-recheck').click();"
        "await until(() => idle() && RegressionPage.stageStatus[4] === 'completed');"
        "return {still, cards: cards()};");
    EXPECT_EQ(steps["still"], json::array({"仍未检测到登录状态，请确认已在Chrome中登录 豆包"}));
    EXPECT_EQ(script_->args_of("regression_open_login_cdp"),
              (std::vector<json>{json{{"ai_client", "豆包"}}}));
    // Three login checks but four stage requests: the refused rechecks start no stage, and the
    // successful one starts the run once.
    EXPECT_EQ(script_->args_of("regression_check_login_cdp").size(), 3u);
    EXPECT_EQ(script_->args_of("regression_detect").size(), 4u);
    // A stored later step is kept.
    EXPECT_EQ(script_->args_of("update_opt_task")[0]["step"], 7);
    EXPECT_EQ(task_row(1), "7|in_progress|豆包");
}

TEST_F(RegressionPageTest, AFailedTaskUpdateAfterTheRecheckEndsTheCheckWithAMessage) {
    // The first answer brings up the prompt and the second lets the recheck succeed, so the run
    // gets as far as the task update, which is the call that has to fail here.
    script_->logged_in = {false, true};
    show_step_six();
    eval_ok("document.getElementById('btn-regression-detect').click();"
            "await until(() => document.getElementById('btn-cdp-recheck'));");
    // The task goes away while the prompt is shown: its update fails.
    exec("DELETE FROM opt_tasks WHERE id = 1");
    // The task was read before the prompt came up, so the page still holds its data and finds out
    // about the deleted row through the update. The real command answers with the error that ends
    // up in the toast.
    const json state = eval_ok("document.getElementById('btn-cdp-recheck').click();"
                               "await until(() => toasts().length > 0);"
                               "return {toasts: toasts(), idle: idle(),"
                               "  button: !!document.getElementById('btn-regression-detect')};");
    EXPECT_EQ(state["toasts"], json::array({"初始化检测失败: 任务不存在"}));
    EXPECT_TRUE(state["idle"]);
    EXPECT_TRUE(state["button"]);
    // The update comes before the first stage, so its failure must leave no stage request behind.
    // The page must also become idle with its button back, or the user could not try again.
    EXPECT_TRUE(script_->args_of("regression_detect").empty());
}

TEST_F(RegressionPageTest, CancellingTheLoginPromptClosesChrome) {
    script_->logged_in = {false};
    show_step_six();
    // The cancel button is found by its label among the buttons of the prompt. After the click the
    // detail area must show its initial hint again, as if no check had been started.
    const json state = eval_ok("document.getElementById('btn-regression-detect').click();"
                               "await until(() => document.getElementById('btn-cdp-recheck'));"
                               "[...document.querySelectorAll('.regression-login-prompt button')]"
                               "  .find(b => b.textContent === '取消').click();"
                               "await until(() => !document.getElementById('btn-cdp-recheck'));"
                               "return {idle: idle(), detail: text('#regression-detail')};");
    EXPECT_TRUE(state["idle"]);
    EXPECT_EQ(state["detail"], "检测详情点击\"回归检测\"按钮后，检测结果将显示在此处");
    EXPECT_EQ(script_->names().back(), "regression_close_chrome");
}

TEST_F(RegressionPageTest, AChromeThatCannotBeClosedIsToldAfterACancelAndAfterTheLastStage) {
    // A single false: the first run stops at the prompt and is cancelled, and the second run finds
    // the queue empty, counts as logged in and reaches the stages. The failing close answer stays
    // in force for both.
    script_->logged_in = {false};
    script_->close_answer = CommandResult::failure("Chrome 进程无法结束");
    show_step_six();
    const json cancelled =
        eval_ok("document.getElementById('btn-regression-detect').click();"
                "await until(() => document.getElementById('btn-cdp-recheck'));"
                "[...document.querySelectorAll('.regression-login-prompt button')]"
                "  .find(b => b.textContent === '取消').click();"
                "await until(() => toasts().length > 0);"
                "return {toasts: toasts(), idle: idle()};");
    EXPECT_EQ(cancelled["toasts"], json::array({"关闭Chrome失败: Chrome 进程无法结束"}));
    EXPECT_TRUE(cancelled["idle"]);

    // The toast of the cancelled run has the same text as the one expected now, so the wait and
    // the result both count from the toasts already present. Otherwise the old toast could satisfy
    // the test.
    const json finished = eval_ok("const before = toasts().length;"
                                  "document.getElementById('btn-regression-detect').click();"
                                  "await until(() => toasts().length > before && idle());"
                                  "return {toasts: toasts().slice(before), cards: cards()};");
    EXPECT_EQ(finished["toasts"], json::array({"关闭Chrome失败: Chrome 进程无法结束"}));
    // Failing to close Chrome is reported but does not touch the verdicts: the last stage stays
    // completed.
    EXPECT_EQ(finished["cards"][3], "regression-stage-card status-completed ✅");
}

TEST_F(RegressionPageTest, HistoryDialogPagesThroughBatches) {
    for (int batch = 1; batch <= 6; ++batch) {
        for (int stage = 1; stage <= 4; ++stage) {
            // Batch 6 gets the special cases: stage 2 has status 3, shown as failed, and stage 4
            // has status 1, shown as a dash. The remaining rows have status 2, where the stored
            // result decides, so stage 3 with success false reads as not passed.
            const int status = batch == 6 && stage == 2 ? 3 : (batch == 6 && stage == 4 ? 1 : 2);
            const std::string result = stage == 3
                                           ? R"({"success":false,"content":["未见引用"]})"
                                           : R"({"success":true,"content":["第一条","第二条"]})";
            // The result is passed as an argument, so its braces are not read as format fields.
            // Batch and stage also fill single digits of the date and the seconds, so batch 6 is
            // the newest and its stage 1 row carries 10:00:01.
            exec(fmt::format("INSERT INTO regression_task (task_id, batch_id, stage, stage_type, "
                             "status, result, created_at) VALUES (1, 'reg_{0}', {1}, "
                             "'web_complete_0{1}', {2}, '{3}', '2026-03-0{0} 10:00:0{1}')",
                             batch, stage, status, result));
        }
    }
    show_step_six();
    const json first =
        eval_ok("RegressionPage.showHistory();"
                "await until(() => document.querySelector('.history-table'));"
                "document.querySelector('[data-action=regHistoryDetail]').click();"
                "return {head: [...document.querySelectorAll('.history-table th')].map(th =>"
                "    [th.textContent, th.title]),"
                "  first: [...document.querySelector('.history-table tbody tr').cells].map(c =>"
                "    c.textContent),"
                "  detail: text('#hist-detail-0'), rows: document.querySelectorAll("
                "    '.history-table tbody tr:not(.hist-detail-row)').length,"
                "  footer: text('#regression-history-footer')};");
    EXPECT_EQ(first["head"], json::parse(R"([["检测时间",""],["参考前50","网站/引导词被参考前50"],
        ["参考前10","网站/引导词被参考前10"],["引用前10","网站/引导词被引用前10"],
        ["引用前3","网站/引用词被引用前3"],["详情",""]])"));
    EXPECT_EQ(first["first"],
              json::parse(R"(["2026-03-06 10:00:01","达标","失败","未达标","-","展开"])"));
    // Stage 2 reads as not passed and lists no lines although its stored result says success, so
    // status 3 overrides the result. Stage 4 with status 1 is left out of the details altogether.
    EXPECT_EQ(first["detail"], "阶段1 - 网站/引导词被参考前50: 达标第一条第二条"
                               "阶段2 - 网站/引导词被参考前10: 未达标"
                               "阶段3 - 网站/引导词被引用前10: 未达标未见引用");
    // Six batches at five to a page: five rows here and one on the second page. Detail rows are
    // table rows too, which is why the selector excludes them.
    EXPECT_EQ(first["rows"], 5);
    EXPECT_EQ(first["footer"], "共 6 条1 / 2下一页");
    screenshot("regression_history");

    const json second = eval_ok(
        "[...document.querySelectorAll('#regression-history-footer button')]"
        "  .find(b => b.textContent === '下一页').click();"
        "await until(() => text('#regression-history-footer').includes('2 / 2'));"
        "return {rows: document.querySelectorAll('.history-table tbody tr:not(.hist-detail-row)')"
        "  .length, footer: text('#regression-history-footer')};");
    // The sixth batch stands alone on the last page, where the footer offers the way back but no
    // next button.
    EXPECT_EQ(second["rows"], 1);
    EXPECT_EQ(second["footer"], "共 6 条上一页2 / 2");

    // Five batches fill one page exactly, the boundary at which the footer must drop its page
    // buttons and switch to the plain count.
    exec("DELETE FROM regression_task WHERE batch_id = 'reg_6'");
    const json five =
        eval_ok("document.querySelector('.regression-history-close').click();"
                "RegressionPage.showHistory();"
                "await until(() => text('#regression-history-footer') !== '');"
                "return {footer: text('#regression-history-footer'),"
                "  buttons: document.querySelectorAll('#regression-history-footer button').length,"
                "  overlays: document.querySelectorAll('#regression-history-overlay').length};");
    EXPECT_EQ(five["footer"], "共 5 条记录");
    EXPECT_EQ(five["buttons"], 0);
    // The dialog was closed and opened again, so a count of one shows that the earlier overlay was
    // really removed.
    EXPECT_EQ(five["overlays"], 1);

    exec("DELETE FROM regression_task");
    // Reloads the page of the dialog that is still open, now with no rows. The body shows its
    // empty notice and the footer must be cleared, not left with the count of five.
    const json none =
        eval_ok("RegressionPage.loadHistoryPage(1);"
                "await until(() => text('#regression-history-body') === '暂无历史检测记录');"
                "return text('#regression-history-footer');");
    EXPECT_EQ(none, "");
}

// A check finished before this page was loaded reads finished: the newest stored batch gives
// the stages their verdicts, and the advance takes it as done.
TEST_F(RegressionPageTest, AStoredBatchShowsItsVerdictsAndTheAdvanceGoesOn) {
    for (int stage = 1; stage <= 4; ++stage) {
        const bool passed = stage != 3;
        // Here the JSON is part of the format string, so its literal braces are doubled. For stage
        // 3 the stored text becomes {"success":false,"content":["发现3"]}.
        exec(fmt::format("INSERT INTO regression_task (task_id, batch_id, stage, stage_type, "
                         "status, result) VALUES (1, 'reg_old', {0}, 'web_complete_0{0}', 2, "
                         "'{{\"success\":{1},\"content\":[\"发现{0}\"]}}')",
                         stage, passed ? "true" : "false"));
    }
    show_step_six();
    // No check is started: the wait is for the stored batch to reach the cards after the step has
    // opened. Stage 4 leaving pending is taken as the sign that the verdicts are in.
    const json shown = eval_ok("await until(() => RegressionPage.stageStatus[4] !== 'pending');"
                               "return {cards: cards(), details: [...document.querySelectorAll("
                               "  '.regression-detail-group')].map(g => g.textContent),"
                               "  confirm: !!document.querySelector('[data-action=regConfirm]')};");
    EXPECT_EQ(shown, json::parse(R"({"cards": [
        "regression-stage-card status-completed ✅", "regression-stage-card status-completed ✅",
        "regression-stage-card status-not_passed ⚠", "regression-stage-card status-completed ✅"],
        "details": ["网站/引导词被参考前50达标发现1", "网站/引导词被参考前10达标发现2",
                    "网站/引导词被引用前10未达标发现3", "网站/引用词被引用前3达标发现4"],
        "confirm": true})"));

    // Uses the general advance button of the workbench instead of the confirm button in the
    // regression area. Both ways must ask the same question and store step 7.
    eval_ok("click('[data-action=nextStep]');"
            "await until(() => WorkbenchPage.currentStep === 7);");
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"回归检测已全部完成，确认进入下一步「优化报告」？\n\n"
                                       "确认后前6步将锁定不可操作。"});
    EXPECT_EQ(task_row(1), "7|in_progress|豆包");
}
