/*
 * Drives the home page and the seven-step workbench of the optimisation tasks in a loaded page and
 * checks what they show, send and store. A test seeds rows with SQL, runs JavaScript through
 * eval_ok or open_task, then compares the returned JSON, the dialogs, the recorded command
 * arguments and the database. Answers come from the real command table, from a handler put in by
 * script_host, or from the loopback text service. Recorders and scripted answers have to be
 * installed before the action they watch. The service fields are shared with the server's threads,
 * and clear_records() separates the dialogs of one phase from those of the next.
 */
#include "seo_page_fixture.h"

#include <algorithm>
#include <fmt/format.h>
#include <regex>

namespace {

using nlohmann::json;

// The home page and the workbench over the real command table and a fresh database. The
// page's first listing has written the sample tasks when a test starts.
class SeoTaskPages : public SeoPageTest {
protected:
    // Two tasks at step 5; the first has a data source and three keywords' worth of summary.
    void arrange_article_tasks() {
        // The spaces around task 1's summary are deliberate: the inspiration request is expected
        // to carry "静态网站, 图片压缩" with the outer ones trimmed. Task 2 leaves site and model empty.
        replace_tasks("(1, 'a', 'shop.example', 5, ' 静态网站, 图片压缩 ', 'in_progress', '豆包'),"
                      "(2, 'b', '', 5, 'k', 'in_progress', '')");
        // Task 2 gets no data source, and the inspiration test relies on that to reach the
        // "未找到灵感记录" alert. Adding a row for it would break that case.
        exec("INSERT INTO opt_task_dataori (task_id, name, url, keyword) VALUES "
             "(1, '知乎', 'https://zhihu.example/', '静态网站')");
    }

    // Shows step 5 of the task and waits for its panels.
    json open_article_step(int id, const std::string& then = "") {
        // open_task waits for the step bar alone, so the panel of step 5 needs its own wait before
        // a test touches it. `then` joins the same script, which lets it await, and a return in it
        // supplies the resulting JSON.
        return open_task(
            id, "WorkbenchPage.selectStep(5);"
                "await until(() => document.querySelector('#ds-develop-area .dev-panel'));" +
                    then);
    }

    // Puts a body into the step as the de-AI answer would.
    void show_body(const std::string& body) {
        // The handler stays in the host table after this helper returns, so it holds its own copy
        // of the body. A later script_host for the same command replaces it.
        script_host("develop_remove_ai", [body](const json&) {
            return CommandResult::from_json(json{{"deai_content", body}});
        });
        // The draft gives the step a non-empty body to work on; the scripted answer then takes its
        // place, and the markers in that answer are what the tests look at.
        eval_ok("WorkbenchPage.developArticleBody = 'draft';"
                "await WorkbenchPage.developRemoveAi();");
    }

    // Gives the bar's sentence, its total, and one string per highlighted passage in document
    // order, built as class|index|tag|title|text. The index is the number the tests use to click a
    // certain marker.
    static constexpr const char* bar_js =
        "return [text('#dev-tag-area .deai-bar span'), text('.deai-bar-total'),"
        "  [...document.querySelectorAll('#dev-body-preview .deai-marker')].map(m =>"
        "    m.className + '|' + m.dataset.deaiIdx + '|' + m.dataset.deaiTag + '|' + m.title + '|' "
        "+ m.textContent)];";

    // Writes the page bar as a list of labels, with * after the active page and - after a disabled
    // button: "‹-" is a back arrow on the first page. It starts with return, so it has to end a
    // script or sit inside a function.
    static constexpr const char* pagination_js =
        "return [...document.querySelectorAll('.pagination > *')].map(b => b.textContent +"
        "  (b.classList.contains('active') ? '*' : '') + (b.classList.contains('disabled') ? '-' : "
        "''));";
};

// --- home page ---

TEST_F(SeoTaskPages, HomeShowsTheSevenSamplesOverTwoPages) {
    // The pagination snippet is itself a return statement, so it is wrapped in a function called
    // on the spot to become one field of the object. Waiting for five rows makes sure the listing
    // has arrived before anything is read.
    const json first =
        eval_ok("await until(() => document.querySelectorAll('.opt-table tbody tr').length === 5);"
                "return {rows: document.querySelectorAll('.opt-table tbody tr').length,"
                "  footer: text('.table-footer span'), pages: (() => {" +
                std::string(pagination_js) + "})()};");
    // Seven tasks at five to a page make two pages, the second holding 7 - 5 = 2 rows.
    EXPECT_EQ(first["footer"], "共 7 条，第 1/2 页");
    EXPECT_EQ(first["pages"], json::parse(R"(["‹-", "1*", "2", "›"])"));
    screenshot("seo_home");

    // The footer changes when the new listing is drawn, so waiting for "2/2" keeps the script from
    // reading the rows of page 1. Each row is reduced to its step badge and the labels of its
    // buttons.
    const json second =
        eval_ok("document.querySelector('.page-btn[data-page=\"2\"]').click();"
                "await until(() => text('.table-footer span').includes('2/2'));"
                "return [...document.querySelectorAll('.opt-table tbody tr')].map(row =>"
                "  row.querySelector('.step-badge-sm').textContent + '|' +"
                "  [...row.querySelectorAll('.actions .btn')].map(b => b.textContent).join(','));");
    EXPECT_EQ(second.size(), 2u);
    // Every sample shares one creation second, so the completed one may be on either page.
    const json completed =
        eval_ok("HomePage.applyFilter('completed');"
                "await until(() => text('.table-footer span').includes('共 1 条'));"
                "return [...document.querySelectorAll('.opt-table tbody tr')].map(row =>"
                "  row.querySelector('.step-badge-sm').textContent + '|' +"
                "  [...row.querySelectorAll('.actions .btn')].map(b => b.textContent).join(','));");
    // A completed task offers the report, the details and deletion, in this order. The filter
    // brings the total down to one, which is also the sign the script waits for.
    EXPECT_EQ(completed, json::parse(R"(["已完成|查看报告,详情,删除"])"));
}

// Grows the table from 3 pages to 10, so that the bar is seen both with every page listed and with
// gaps.
TEST_F(SeoTaskPages, PaginationShowsAWindowAroundTheCurrentPage) {
    std::string rows;
    for (int i = 1; i <= 12; ++i) {
        // Builds one VALUES list, with a comma before each row but the first. Twelve rows at five
        // to a page give the three pages expected below, few enough to be listed without dots.
        rows += fmt::format("{}({}, 't{}', '', 2, 'k', 'in_progress', '')", i > 1 ? "," : "", i, i);
    }
    replace_tasks(rows);
    EXPECT_EQ(eval_ok("HomePage.goPage(1); await until(() => text('.table-footer span') === "
                      "'共 12 条，第 1/3 页');" +
                      std::string(pagination_js)),
              json::parse(R"(["‹-", "1*", "2", "3", "›"])"));

    // Adds 38 more rows by name alone and leaves the other columns to the table's defaults, since
    // the page bar depends on the count: 50 tasks make 10 pages.
    for (int i = 13; i <= 50; ++i) {
        exec(fmt::format("INSERT INTO opt_tasks (name) VALUES ('t{}')", i));
    }
    // On page 5 the bar shows two neighbours on either side, 3 to 7, along with the first and the
    // last page. The dots stand for page 2 on the left and for pages 8 and 9 on the right.
    EXPECT_EQ(eval_ok("HomePage.goPage(5); await until(() => text('.table-footer span') === "
                      "'共 50 条，第 5/10 页');" +
                      std::string(pagination_js)),
              json::parse(R"(["‹", "1", "...", "3", "4", "5*", "6", "7", "...", "10", "›"])"));
    // The disabled look does not stop a click: page 0 is page 1.
    EXPECT_EQ(
        eval_ok(
            "HomePage.goPage(1); await until(() => text('.table-footer span').includes('1/10'));"
            "document.querySelector('.pagination .page-btn').click();"
            "await new Promise(r => setTimeout(r, 300));"
            "return text('.table-footer span');"),
        "共 50 条，第 1/10 页");
}

// Deletes the lone row of the last page first, then four rows whose names hold characters with a
// meaning in HTML, JavaScript or SQL. The confirmation has to show each name unchanged.
TEST_F(SeoTaskPages, EachRowDeletesItselfWhateverItsNameAndTheLastRowOfAPageGoesBackOne) {
    // A double quote could end an attribute, an apostrophe a script string, the closing tag a
    // script block, and a backslash could start an escape. Each would break a button that had the
    // name pasted into its markup.
    const std::vector<std::string> names = {"引号\"名", "撇号'名", "</script><b>x", "反斜\\杠"};
    std::string rows;
    for (int i = 1; i <= 11; ++i) {
        const std::string name = i <= 4 ? names[i - 1] : fmt::format("t{}", i);
        std::string quoted;
        // Doubles apostrophes for the SQL literal, so 撇号'名 is written as 撇号''名. Going byte by byte
        // is fine for UTF-8, because no byte of a multi-byte character equals an apostrophe.
        for (char c : name) {
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        }
        rows +=
            fmt::format("{}({}, '{}', '', 2, '', 'in_progress', '')", i > 1 ? "," : "", i, quoted);
    }
    replace_tasks(rows);
    // Dates each task as many minutes back as its id, 11 minutes for task 11, so the newest-first
    // listing has a fixed order. Eleven rows fill pages of 5, 5 and 1.
    exec("UPDATE opt_tasks SET created_at = datetime('now', '-' || id || ' minutes')");
    // Oldest last: task 11 is alone on page 3.
    const json back =
        eval_ok("HomePage.goPage(3);"
                "await until(() => text('.table-footer span') === '共 11 条，第 3/3 页');"
                "document.querySelector('[data-action=onDelete]').click();"
                "await until(() => text('.table-footer span') === '共 10 条，第 2/2 页');"
                "return document.querySelectorAll('.opt-table tbody tr').length;");
    // With its last row gone, page 3 no longer exists; the list falls back to page 2 of 2, which
    // is full with five rows.
    EXPECT_EQ(back, 5);
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"确定删除优化任务「t11」吗？此操作不可恢复。"});

    // Drops the dialog about t11, so that the comparison below sees the four special names alone.
    page().clear_records();
    // Ids 1 to 4 are the newest and so stand on page 1. The button is found by its data-id rather
    // than by its place, because the rows move up after each deletion; its disappearance shows
    // that the list was redrawn.
    for (int id = 1; id <= 4; ++id) {
        eval_ok(fmt::format(
            "HomePage.goPage(1);"
            "await until(() => document.querySelector('[data-action=onDelete][data-id=\"{0}\"]'));"
            "document.querySelector('[data-action=onDelete][data-id=\"{0}\"]').click();"
            "await until(() => "
            "!document.querySelector('[data-action=onDelete][data-id=\"{0}\"]'));",
            id));
    }
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        expected.push_back("确定删除优化任务「" + name + "」吗？此操作不可恢复。");
    }
    // Order and text both count: a name that was escaped twice or cut short would differ here,
    // even if the right row had been deleted.
    EXPECT_EQ(dialog_texts(), expected);
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM opt_tasks WHERE id <= 4"), "0");
}

TEST_F(SeoTaskPages, CreationDialogTakesUpToThreeKeywordsAndStartsAtStepTwo) {
    // Four keywords, one more than may be picked, so clicking every chip makes the last click hit
    // the limit.
    exec("INSERT INTO promo_keywords (keyword) VALUES ('静态网站'), ('图片压缩'), ('CDN'), "
         "('首屏')");
    eval_ok("document.querySelector('[data-action=newOptimization]').click();"
            "await until(() => document.querySelectorAll('#new-opt-chips .kw-chip').length === 4);"
            "const chips = [...document.querySelectorAll('#new-opt-chips .kw-chip')];"
            "chips.forEach(chip => chip.click());");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"最多只能选择3个关键词"});
    // firstChild is the tag's text without its remove button. Removing the first pick leaves two
    // chips unpicked, that one and the refused fourth; the script clicks the later of the two, so
    // the fourth chip comes in now that there is room.
    const json picked = eval_ok(
        "const selected = () => [...document.querySelectorAll('#new-opt-selected .selected-kw')]"
        "  .map(tag => tag.firstChild.textContent);"
        "const before = selected();"
        "document.querySelector('#new-opt-selected .selected-kw-remove').click();"
        "const last = [...document.querySelectorAll('.kw-chip')].filter(c => "
        "!c.classList.contains('picked'));"
        "last[last.length - 1].click();"
        "return {before, after: selected(), picked: "
        "document.querySelectorAll('.kw-chip.picked').length};");
    EXPECT_EQ(picked["before"].size(), 3u);
    EXPECT_EQ(picked["after"].size(), 3u);
    // The second pick has moved up to first place, which shows that the removed keyword left the
    // list and the others kept their order.
    EXPECT_EQ(picked["after"][0], picked["before"][1]);
    EXPECT_EQ(picked["picked"], 3);
    // The spaces around the address, like those around the name below, have to be gone from the
    // stored row.
    eval_ok("document.getElementById('new-opt-site-url').value = '  blog.example.org ';");
    screenshot("seo_home_create_dialog");

    page().clear_records();
    // The order matters: the form is submitted while the name is still empty, which must raise the
    // alert and leave the dialog open, and the name is filled in after that for the next submit.
    eval_ok("document.getElementById('new-opt-submit').click();"
            "document.getElementById('new-opt-name').value = '  博客提速 ';");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"请输入优化名称"});
    // The summary is read from the tags before submitting, since they vanish with the dialog. It
    // becomes the expected value of the stored column, so the test does not depend on the order in
    // which the keywords were listed.
    const json created =
        eval_ok("const summary = [...document.querySelectorAll('#new-opt-selected .selected-kw')]"
                "  .map(tag => tag.firstChild.textContent).join(', ');"
                "document.getElementById('new-opt-submit').click();"
                "await until(() => !document.getElementById('new-opt-overlay'));"
                "return summary;");
    // The LIKE pattern finds the row whether or not the name was trimmed, so a name stored with
    // its spaces shows up as a readable mismatch instead of an empty result. Step 2 is stored
    // because choosing the keywords was step 1.
    EXPECT_EQ(query_text("SELECT name || '|' || site_url || '|' || step || '|' || summary FROM "
                         "opt_tasks WHERE name LIKE '%博客%'"),
              "博客提速|blog.example.org|2|" + created.get<std::string>());

    page().clear_records();
    // Opens the dialog directly with an empty keyword list. The hint is read before Cancel removes
    // the dialog, and a wrong text is thrown so that it appears in the script's error.
    eval_ok("HomePage.showCreateModal([]);"
            "document.getElementById('new-opt-name').value = 'x';"
            "document.getElementById('new-opt-submit').click();"
            "const empty = text('#new-opt-chips');"
            "document.getElementById('new-opt-cancel').click();"
            "if (empty !== '暂无关键词，请先去关键词配置页面添加') throw new Error(empty);");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"请至少选择一个关键词"});
}

// --- workbench frame ---

TEST_F(SeoTaskPages, StepBarShowsEachStepsStateFromTheStoredStep) {
    // One task in the middle, one finished and one at the very start, the three shapes the step
    // bar can take here.
    replace_tasks("(1, 'a', '', 5, 'k', 'in_progress', ''), (2, 'b', 's.example', 7, 'k', "
                  "'completed', 'DeepSeek'),"
                  "(3, 'c', '', 1, 'k', 'in_progress', '')");
    const std::string states =
        "return [...document.querySelectorAll('.flow-step-item')].map(item =>"
        "  item.querySelector('.flow-step-icon').textContent +"
        "  (item.classList.contains('current') ? '*' : ''));";
    // At step 1 that step alone is running, while at step 5 the bar marks both 5 and 6 as running
    // and puts the star on 5. Step 7 is still untouched in either case.
    EXPECT_EQ(open_task(3, states), json::parse(R"(["🔄*","⚪","⚪","⚪","⚪","⚪","⚪"])"));
    EXPECT_EQ(open_task(1, states), json::parse(R"(["✅","✅","✅","✅","🔄*","🔄","⚪"])"));
    // Cutting off the final semicolon turns the snippet back into an open expression, to which
    // concat can add the title and the number of advance buttons.
    const json finished =
        open_task(2, states.substr(0, states.size() - 1) +
                         ".concat([text('.wb-title'), "
                         "document.querySelectorAll('[data-action=nextStep]').length]);");
    // A finished task still shows its last step as the current, running one. What tells it apart
    // is the missing advance button, hence the 0 at the end.
    EXPECT_EQ(finished, json::parse(R"(["✅","✅","✅","✅","✅","✅","🔄*","Velmora-2 s.example",0])"));
    // Going back to step 2 of a completed task gives a line naming the stored model instead of
    // cards to choose from.
    const json read_only = eval_ok("WorkbenchPage.selectStep(2);"
                                   "await until(() => text('#ai-client-list').includes('已选择'));"
                                   "return text('#ai-client-list');");
    EXPECT_EQ(read_only, "✅ 已选择 AI 模型：DeepSeek（该步骤已完成）");
}

TEST_F(SeoTaskPages, AdvancingFromStepTwoNeedsAChoiceAndStoresIt) {
    // The empty model column is the precondition: with a stored choice the first click on the
    // advance button would not be refused.
    replace_tasks("(1, 'a', '', 2, 'k1, k2', 'in_progress', '')");
    // The recorder passes each call on to the real command, so the same click can be checked
    // twice, by its arguments and by the stored row.
    auto updates = record_calls("update_opt_task");
    open_task(1, "await until(() => document.querySelector('.ai-client-card'));");
    screenshot("seo_workbench_step2");
    // A refusal leaves nothing to wait for. The 200 ms give an update sent by mistake the time to
    // arrive before the list is found empty.
    eval_ok("document.querySelector('[data-action=nextStep]').click();"
            "await new Promise(r => setTimeout(r, 200));");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"请先选择一个AI模型"});
    EXPECT_TRUE(updates->empty());

    // Takes whichever model comes first and returns its name, so the test does not depend on the
    // list of models. The name is read from the radio button and from the highlighted card, and
    // the two must agree.
    const json chosen =
        eval_ok("const radio = document.querySelector('.ai-client-card input');"
                "radio.click();"
                "const name = radio.value;"
                "const selected = document.querySelector('.ai-client-card.selected').dataset.name;"
                "document.querySelector('[data-action=nextStep]').click();"
                "await until(() => WorkbenchPage.currentStep === 3 && "
                "document.getElementById('ds-search-area'));"
                "return [name, selected];");
    EXPECT_EQ(chosen[0], chosen[1]);
    ASSERT_EQ(updates->size(), 1u);
    // The update carries the step being entered, 3 and not 2, and repeats the summary along with
    // the new model.
    EXPECT_EQ(updates->back(), (json{{"id", 1},
                                     {"step", 3},
                                     {"status", "in_progress"},
                                     {"summary", "k1, k2"},
                                     {"ai_client", chosen[0]}}));
    EXPECT_EQ(task_row(1), "3|in_progress|" + chosen[0].get<std::string>());
}

// Cancels the question on two steps of one task and then changes the state of the regression
// stages to see the wording follow it.
TEST_F(SeoTaskPages, CancelledConfirmationsOnStepsThreeAndSixSendNothing) {
    replace_tasks("(1, 'a', '', 6, 'k', 'in_progress', '豆包')");
    // Both recorders are needed, because leaving step 3 can send a batch of data sources as well
    // as the update of the task.
    auto updates = record_calls("update_opt_task");
    auto batches = record_calls("batch_add_data_sources");
    page().answer_dialogs(WebConsoleHarness::DialogAnswer::Cancel);
    // The clicks follow one another without waiting, so the dialogs come in the order of the
    // steps, 3 before 6. The pause at the end leaves time for a command that should not be sent.
    open_task(1, "WorkbenchPage.selectStep(3);"
                 "document.querySelector('[data-action=nextStep]').click();"
                 "WorkbenchPage.selectStep(6);"
                 "document.querySelector('[data-action=nextStep]').click();"
                 "await new Promise(r => setTimeout(r, 300));");
    // The regression stages are still open when the task reaches step 6.
    EXPECT_EQ(dialog_texts(),
              (std::vector<std::string>{
                  "请确认数据源检测结果无误，是否继续下一步？",
                  "回归检测尚未全部完成（需完成4个阶段检测），确定要继续下一步吗？"}));
    EXPECT_TRUE(updates->empty());
    EXPECT_TRUE(batches->empty());

    // With every stage decided the step asks the other question.
    page().clear_records();
    // Marks the first stage as not passed and the others as completed. A failed stage counts as
    // decided, so the step now says that the detection is finished.
    eval_ok("RegressionPage.stages.forEach((stage, i) =>"
            "  RegressionPage.stageStatus[stage.stage] = i ? 'completed' : 'not_passed');"
            "WorkbenchPage.nextStep();");
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"回归检测已全部完成，确认进入下一步「优化报告」？\n\n"
                                       "确认后前6步将锁定不可操作。"});
    EXPECT_TRUE(updates->empty());
}

TEST_F(SeoTaskPages, AdvancingFromAnEarlierStepNeverMovesTheTaskBack) {
    // Task 1 stands at step 6 and is advanced from step 3 below; task 2 is there to be opened in
    // between.
    replace_tasks(
        "(1, 'a', '', 6, 'k', 'in_progress', '豆包'), (2, 'b', '', 2, 'k', 'in_progress', '')");
    // Advancing from step 3 moves the view to step 4 while the task stays at 6. The 4 is a string
    // because it is read from a data attribute.
    const json viewed = open_task(1, "WorkbenchPage.selectStep(3);"
                                     "document.querySelector('[data-action=nextStep]').click();"
                                     "await until(() => WorkbenchPage.currentStep === 4);"
                                     "return [WorkbenchPage.task.step, document.querySelector("
                                     "'.flow-step-item.current').dataset.step];");
    EXPECT_EQ(viewed, json::parse(R"([6, "4"])"));
    EXPECT_EQ(task_row(1), "6|in_progress|豆包");

    // The viewed step belongs to the task: another task opens at its own step.
    EXPECT_EQ(open_task(2, "return WorkbenchPage.currentStep;"), 2);
    // Coming back to task 1 shows its stored step 6, not the step 4 that was viewed before
    // switching.
    EXPECT_EQ(open_task(1, "return WorkbenchPage.currentStep;"), 6);

    // Finishing step 7 completes the task and takes the advance button away.
    const json done =
        eval_ok("WorkbenchPage.selectStep(7);"
                "const label = text('[data-action=nextStep]');"
                "document.querySelector('[data-action=nextStep]').click();"
                "await until(() => !document.querySelector('[data-action=nextStep]'));"
                "return label;");
    EXPECT_EQ(done, "完成");
    EXPECT_EQ(task_row(1), "7|completed|豆包");
}

TEST_F(SeoTaskPages, ViewingTheArticleStepKeepsAFinishedTaskFinished) {
    // One task is past the article step and finished, the other has not reached it yet. Opening
    // the step has to treat them differently.
    replace_tasks(
        "(1, 'a', '', 7, 'k', 'completed', '豆包'), (2, 'b', '', 3, 'k', 'in_progress', '')");
    open_task(1, "WorkbenchPage.selectStep(5);"
                 "await until(() => document.querySelector('#ds-develop-area .dev-panel'));");
    EXPECT_EQ(task_row(1), "7|completed|豆包");
    open_task(2, "WorkbenchPage.selectStep(5);"
                 "await until(() => document.querySelector('#ds-develop-area .dev-panel'));");
    // Showing the article step is enough to store it: the task goes from 3 to 5 without a click on
    // the advance button. The finished task above shows that this moves a task forward and not
    // back.
    EXPECT_EQ(task_row(2), "5|in_progress|");
}

TEST_F(SeoTaskPages, StepFourOpensOnlyWebAddressesOutside) {
    replace_tasks("(1, 'a', '', 4, 'k', 'in_progress', '')");
    // The second address is a script that would set a flag on the window if a click ran it, which
    // makes an unwanted run visible.
    exec("INSERT INTO opt_task_dataori (task_id, name, url, keyword) VALUES "
         "(1, 'good', 'https://good.example/', 'k'), (1, 'bad', 'javascript:window.__ran=1', 'k')");
    // Replaces App.openExternal to catch addresses instead of opening them, then clicks each
    // element in the address column, not just the links. `ran` holds true when the flag was never
    // set.
    const json step4 = open_task(
        1,
        "await until(() => document.querySelectorAll('#ds-register-area tbody tr').length === 2);"
        "window.__opened = []; App.openExternal = url => window.__opened.push(url);"
        "document.querySelectorAll('#ds-register-area tbody tr td:nth-child(2) *')"
        "  .forEach(node => node.click());"
        "return {links: document.querySelectorAll('#ds-register-area a').length,"
        "  opened: window.__opened, ran: window.__ran === undefined,"
        "  line: text('#ds-register-area .wb-line')};");
    // Two sources are listed but one link is drawn: the script address stays in the table as plain
    // text and is not handed on.
    EXPECT_EQ(step4, json::parse(R"({"links":1,"opened":["https://good.example/"],"ran":true,
                                     "line":"以下为步骤3确认的数据源（共2个）："})"));
}

// --- step 3 ---

TEST_F(SeoTaskPages, SearchAsksForEachKeywordInTurnAndMergesTheAnswers) {
    // Splitting at the commas gives four entries, one of them blank. Trimmed and without the blank
    // there are three keywords: 甲, 乙 and 丙.
    replace_tasks("(1, 'a', 'shop.example', 3, ' 甲 ,乙, ,丙', 'in_progress', '豆包')");
    // This address comes back in the answer for 甲, so that row has to appear as already added.
    exec("INSERT INTO opt_task_dataori (task_id, name, url, keyword) VALUES "
         "(1, '已有站', 'https://have.example/', '甲')");
    // Runs on the server's threads without the lock, so it captures nothing and works from the
    // request alone. It is set before the page sends its first search.
    service_answer_ = [](const httplib::Request& request, httplib::Response& response) {
        const std::string keyword = json::parse(request.body)["json"]["keyword"];
        std::string body;
        if (keyword == "甲") {
            // A favourable answer with a new site, the stored one and a script address.
            body = R"({"success":true,"content":{"ok":"1","results":["甲的发现"],"web":[
                {"name":"共用站","url":"https://shared.example/"},
                {"name":"已有站","url":"https://have.example/"},
                {"name":"脚本站","url":"javascript:window.__ran=1"}]}})";
        } else if (keyword == "乙") {
            // An unfavourable answer that repeats the shared site, so the merge has a duplicate to
            // deal with.
            body = R"({"success":true,"content":{"ok":"0","results":["乙缺少来源"],"web":[
                {"name":"共用站","url":"https://shared.example/"},
                {"name":"乙站","url":"https://b.example/"}]}})";
        } else {
            // 丙 fails at the HTTP level with an empty body. The search must still show what the
            // other two returned.
            response.status = 500;
        }
        response.set_content(body, "application/json");
    };
    // The search is started without await, so the busy label can be read while it runs. The
    // replaced hostInvoke counts up when a search is asked and down when it settles; `most` keeps
    // the highest number, and the original function is put back at the end.
    const json shown = open_task(
        1, "await until(() => document.getElementById('ds-search-btn'));"
           // How many searches are asked at once, counted where the page asks.
           "let asking = 0, most = 0; const ask = hostInvoke;"
           "hostInvoke = (cmd, args) => {"
           "  if (cmd !== 'search_data_source') return ask(cmd, args);"
           "  most = Math.max(most, ++asking); return ask(cmd, args).finally(() => asking--);"
           "};"
           "const search = WorkbenchPage.startSearch();"
           "const busy = text('#ds-search-btn');"
           "await search; hostInvoke = ask;"
           "return {busy, most, verdict: text('.ds-verdict'),"
           "  lines: [...document.querySelectorAll('.ds-result-line')].map(l => l.textContent),"
           "  rows: [...document.querySelectorAll('.ds-web-table tbody tr')].map(row =>"
           "    [...row.cells].slice(1, 5).map(c => c.textContent).join('|') +"
           "    (row.querySelector('.ds-check-row').disabled ? ' (disabled)' : '')),"
           "  links: [...document.querySelectorAll('.ds-web-table a')].map(a => a.textContent),"
           "  button: text('#ds-search-btn')};");
    EXPECT_EQ(shown["busy"], "⏳ 检测中...");
    EXPECT_EQ(shown["most"], 1) << "the keywords are asked in turn";
    EXPECT_EQ(shown["button"], "🔍 检测数据源");
    // 甲 was answered with "1", 乙 with "0", and 丙 failed; the three together are shown as needing
    // work.
    EXPECT_EQ(shown["verdict"], "⚠ 需要优化 — 以下为检测到的问题和建议数据源：");
    EXPECT_EQ(shown["lines"][0], "[甲] 甲的发现");
    EXPECT_EQ(shown["lines"][1], "[乙] 乙缺少来源");
    // The failure takes the keyword's place among the result lines. Its beginning is compared and
    // the rest left open, as that describes the transport error.
    EXPECT_TRUE(shown["lines"][2].get<std::string>().starts_with("[丙] 请求失败: API请求失败: "))
        << shown["lines"][2];
    // Five sites came back and four rows are left, because the shared one is kept once, under 甲,
    // which named it first. The stored site is ticked and disabled. slice(1, 5) leaves out the
    // tick box cell and keeps name, address, keyword and button.
    EXPECT_EQ(shown["rows"], json::parse(R"j([
        "共用站|https://shared.example/|甲|+",
        "已有站|https://have.example/|甲|✅ (disabled)",
        "脚本站|javascript:window.__ran=1|甲|+",
        "乙站|https://b.example/|乙|+"])j"));
    // The script address is missing here although it has a row above: it is shown as text, not as
    // a link.
    EXPECT_EQ(shown["links"], json::parse(R"(["https://shared.example/", "https://have.example/",
                                             "https://b.example/"])"));

    const auto requests = service_requests();
    // Three requests mean that the blank entry was not asked for and the failed one not sent a
    // second time.
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const json body = json::parse(requests[i]);
        // The requests are kept in order of arrival, so the index also proves the order in which
        // the keywords were asked. The channel follows from the task's stored model 豆包.
        EXPECT_EQ(body["json"]["keyword"], std::vector<std::string>({"甲", "乙", "丙"})[i]);
        EXPECT_EQ(body["json"]["website"], "shop.example");
        EXPECT_EQ(body["channel"], "doubao-chat");
    }
    {
        // The server's threads write these times, so they are read under the same lock. Each
        // request has to arrive no earlier than the answer before it was ready, which confirms
        // from the service's side what the page counter showed.
        std::lock_guard lock(service_mutex_);
        for (std::size_t i = 1; i < service_times_.size(); ++i) {
            EXPECT_GE(service_times_[i].first, service_times_[i - 1].second) << i;
        }
    }
    eval_ok("document.querySelector('.ds-verdict').scrollIntoView();");
    screenshot("seo_workbench_step3");

    // No ticked box: the task advances without a batch.
    auto batches = record_calls("batch_add_data_sources");
    eval_ok("document.querySelector('[data-action=nextStep]').click();"
            "await until(() => WorkbenchPage.currentStep === 4);");
    EXPECT_TRUE(batches->empty());
}

TEST_F(SeoTaskPages, ConfirmedAndTickedSitesAreStoredWhenLeavingStepThree) {
    replace_tasks("(1, 'a', '', 3, 'k', 'in_progress', '')");
    // Three sites for one keyword: the first is added with its own button, the other two by
    // ticking them.
    service_reply_ = R"({"success":true,"content":{"ok":"0","web":[
        {"name":"一","url":"https://one.example/"},{"name":"二","url":"https://two.example/"},
        {"name":"三","url":"https://three.example/"}]}})";
    // Adding 一 redraws the tables, so the script waits for the added row and for the result table
    // before it looks up the select-all box. A box fetched earlier could belong to the old table.
    eval_ok(
        "STATE.currentOptId = 1; App.navTo('workbench');"
        "await until(() => document.getElementById('ds-search-btn'));"
        "await WorkbenchPage.startSearch();"
        "document.querySelector('[data-action=onAddSource][data-name=\"一\"]').click();"
        "await until(() => document.querySelectorAll('.ds-added-table tbody tr').length === 1 &&"
        "  document.querySelector('.ds-web-table'));"
        "const all = document.getElementById('ds-select-all');"
        "all.click();");
    // Ticking stores nothing by itself; until the step is left, the site added by its own button
    // is the one row there.
    EXPECT_EQ(query_text("SELECT group_concat(name) FROM opt_task_dataori"), "一");
    eval_ok("document.querySelector('[data-action=nextStep]').click();"
            "await until(() => WorkbenchPage.currentStep === 4);");
    // The message counts two of the three sites, because 一 was already stored and is not part of
    // the batch.
    EXPECT_EQ(dialog_texts(),
              (std::vector<std::string>{"请确认数据源检测结果无误，是否继续下一步？",
                                        "已添加 2 个数据源到数据源管理"}));
    EXPECT_EQ(query_text("SELECT group_concat(name) FROM opt_task_dataori"), "一,二,三");
    EXPECT_EQ(task_row(1), "4|in_progress|");
}

TEST_F(SeoTaskPages, AFailedBatchIsReportedAndTheTaskStillAdvances) {
    replace_tasks("(1, 'a', '', 3, 'k', 'in_progress', '')");
    service_reply_ =
        R"({"success":true,"content":{"ok":"0","web":[{"name":"一","url":"https://one.example/"}]}})";
    // Takes the place of the real command, so nothing is stored and the page gets a failure with a
    // known text.
    page().routes().commands["batch_add_data_sources"] =
        [](const webview::CommandCall&) -> std::optional<CommandResult> {
        return CommandResult::failure("查询任务数据源失败: 磁盘已满");
    };
    // Ticks the one result and advances. Waiting for step 4 is itself part of the check: if the
    // failure held the task back, the wait would not end well.
    eval_ok("STATE.currentOptId = 1; App.navTo('workbench');"
            "await until(() => document.getElementById('ds-search-btn'));"
            "await WorkbenchPage.startSearch();"
            "document.querySelector('.ds-check-row').click();"
            "document.querySelector('[data-action=nextStep]').click();"
            "await until(() => WorkbenchPage.currentStep === 4);");
    // The page puts its own words in front of the command's message, and that message is passed on
    // whole.
    EXPECT_EQ(dialog_texts(),
              (std::vector<std::string>{"请确认数据源检测结果无误，是否继续下一步？",
                                        "批量添加数据源失败: 查询任务数据源失败: 磁盘已满"}));
    EXPECT_EQ(task_row(1), "4|in_progress|");
}

TEST_F(SeoTaskPages, SearchWithoutKeywordsSendsNothing) {
    // All three entries are blank once trimmed, so the list of keywords is empty although the
    // summary is not.
    replace_tasks("(1, 'a', '', 3, ' , ,', 'in_progress', '')");
    open_task(1, "await until(() => document.getElementById('ds-search-btn'));"
                 "WorkbenchPage.startSearch();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"没有优化关键词，请先完成步骤1"});
    EXPECT_TRUE(service_requests().empty());
}

// --- step 5 ---

TEST_F(SeoTaskPages, InspirationThatIsNotAListLeavesNoIdeasAndNoAlert) {
    // The host handler answers in place of the program's own inspiration step, so the page can be
    // given texts of any form.
    arrange_article_tasks();
    auto finds = script_host("develop_find_inspiration", [](const json&) {
        return CommandResult::from_json(json{{"inspiration", "这不是JSON"}});
    });
    const std::string cards = "return document.querySelectorAll('.dev-insp-card').length;";
    // The two ticked boxes become the single value "微信,全网" in the recorded request.
    open_article_step(1, "document.querySelector('.dev-filter-box[value=\"微信\"]').click();"
                         "document.querySelector('.dev-filter-box[value=\"全网\"]').click();"
                         "await WorkbenchPage.developFindAllInspiration();");
    EXPECT_EQ(eval_ok(cards), 0);
    // This text is valid JSON but an object, not a list. The new handler replaces the first one
    // and keeps its own record, which is why `finds` holds one call further down even though the
    // page has asked twice.
    script_host("develop_find_inspiration", [](const json&) {
        return CommandResult::from_json(json{{"inspiration", R"({"hot_event":"x"})"}});
    });
    EXPECT_EQ(eval_ok("await WorkbenchPage.developFindAllInspiration();" + std::string(cards)), 0);
    EXPECT_TRUE(page().dialogs().empty());
    ASSERT_EQ(finds->size(), 1u);
    // The record's id is assigned by the database, so it is read back instead of being written
    // into the expected arguments.
    const std::string record = query_text("SELECT id FROM develop_task WHERE task_id = 1");
    EXPECT_EQ(finds->front(), (json{{"task_id", 1},
                                    {"develop_id", std::stoi(record)},
                                    {"keyword", "静态网站, 图片压缩"},
                                    {"site_url", "shop.example"},
                                    {"website", "微信,全网"},
                                    {"ai_client", "豆包"}}));

    // The first idea has markup in its title, which must appear as text; the second is an empty
    // object and gets a title from its position, "灵感2".
    script_host("develop_find_inspiration", [](const json&) {
        return CommandResult::from_json(
            json{{"inspiration",
                  R"([{"hot_event":"<b>热点</b>","keywords":"k","guid_keywords":"g"},{}])"}});
    });
    EXPECT_EQ(
        eval_ok(
            "await WorkbenchPage.developFindAllInspiration();"
            "return [...document.querySelectorAll('.dev-insp-title')].map(t => t.textContent);"),
        json::parse(R"(["<b>热点</b>", "灵感2"])"));

    // A task without data sources has no record to work on.
    open_article_step(2, "await WorkbenchPage.developFindAllInspiration();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"未找到灵感记录"});
}

// The program's own inspiration step, asked by the page, with the text service answering in
// forms the page cannot read as ideas: the page says so instead of going quiet.
TEST_F(SeoTaskPages, AnInspirationAnswerOfAnotherFormIsToldInAToast) {
    arrange_article_tasks();
    open_article_step(1);
    // Each pair holds the raw JSON put in as `content` and the toast it must lead to. A string
    // therefore brings its own quotes, as in the first case. [1,2] is a list without ideas in it,
    // blank text is quoted as （空）, and [] is a readable answer with nothing found, so it has a
    // message of its own.
    const std::pair<std::string, std::string> cases[] = {
        {R"("今日额度已用完，请明天再试")",
         "灵感结果格式异常，未能读出灵感：今日额度已用完，请明天再试"},
        {R"({"hot_event":"缺少列表"})",
         R"(灵感结果格式异常，未能读出灵感：{"hot_event":"缺少列表"})"},
        {"[1,2]", "灵感结果格式异常，未能读出灵感：[1,2]"},
        {"\"  \\n \"", "灵感结果格式异常，未能读出灵感：（空）"},
        {"[]", "没有找到灵感，可换个关键词或来源再试"},
    };
    for (const auto& [content, toast] : cases) {
        {
            // The lock is confined to this block because the server's thread takes it as well
            // while answering; holding it across the script below would keep the answer from being
            // sent.
            std::lock_guard lock(service_mutex_);
            service_reply_ = R"({"success":true,"content":)" + content + "}";
        }
        // Old toasts are removed first, so the list holds those of this round alone. The button
        // must also have its label back and be enabled again, or the user could not try another
        // keyword.
        const json shown =
            eval_ok("document.querySelectorAll('.toast').forEach(t => t.remove());"
                    "await WorkbenchPage.developFindAllInspiration();"
                    "return [toasts(), document.querySelectorAll('.dev-insp-card').length,"
                    "  text('#dev-find-btn'), document.getElementById('dev-find-btn').disabled];");
        EXPECT_EQ(shown, json::array({json::array({toast}), 0, "找灵感", false})) << content;
    }
    EXPECT_TRUE(page().dialogs().empty()) << ::testing::PrintToString(dialog_texts());
    // One request per case: an unreadable answer is not asked for again.
    EXPECT_EQ(service_requests().size(), std::size(cases));

    // A readable list still gives its ideas, without a toast.
    {
        std::lock_guard lock(service_mutex_);
        service_reply_ = R"({"success":true,"content":[
            {"hot_event":"热点","keywords":"k","guid_keywords":"g"}]})";
    }
    EXPECT_EQ(eval_ok("document.querySelectorAll('.toast').forEach(t => t.remove());"
                      "await WorkbenchPage.developFindAllInspiration();"
                      "return [toasts().length, text('.dev-insp-title')];"),
              json::array({0, "热点"}));
    {
        // Brings an unreadable answer back for the screenshot, as the toasts were cleared and the
        // last answer was a good one.
        std::lock_guard lock(service_mutex_);
        service_reply_ = R"({"success":true,"content":"不是灵感列表"})";
    }
    eval_ok("await WorkbenchPage.developFindAllInspiration();");
    screenshot("seo_workbench_step5_inspiration_toast");
}

// Every article step the program carries out names its failure once: the program's message
// already begins with the step's words, and the page does not add them again.
TEST_F(SeoTaskPages, AFailedArticleStepNamesItsActionOnce) {
    arrange_article_tasks();
    {
        // Every step below reaches the program's own code and gets this refusal from the service,
        // so the four messages differ in their first words alone.
        std::lock_guard lock(service_mutex_);
        service_reply_ = R"({"success":false,"content":null})";
    }
    // Sets the page's fields directly, an idea for writing and a marked body for the other two
    // actions, and redraws to show them. The failed calls must leave the body as it was, since the
    // marker in it is clicked afterwards. The last wait ends when the rewrite button is enabled
    // again, that is, after the fourth failure.
    open_article_step(1,
                      "WorkbenchPage.developInspirationItems = [{hot_event: '热点', keywords: 'k',"
                      "  guid_keywords: ''}];"
                      "WorkbenchPage.developInspirationIdx = 0;"
                      "WorkbenchPage.developArticleBody = '<p>开头<NO-AI>机器句</NO-AI></p>';"
                      "WorkbenchPage.renderDevelopUI();"
                      "await WorkbenchPage.developFindAllInspiration();"
                      "await WorkbenchPage.developMergeAndWrite();"
                      "await WorkbenchPage.developRemoveAi();"
                      "click('.deai-marker');"
                      "click('[data-deai=fix]');"
                      "await until(() => !document.querySelector('[data-deai=fix]').disabled);");
    // The order is that of the calls in the script, and each action appears once in its message.
    EXPECT_EQ(dialog_texts(), (std::vector<std::string>{"找灵感失败: 网络错误: API返回失败",
                                                        "写文章失败: 网络错误: API返回失败",
                                                        "去AI味失败: 网络错误: API返回失败",
                                                        "自动修改失败: 网络错误: API返回失败"}));
    EXPECT_EQ(service_requests().size(), 4u);
}

TEST_F(SeoTaskPages, MarkerBarCountsMachineLikePassagesBeforeDullOnes) {
    arrange_article_tasks();
    open_article_step(1);
    // Besides two regular markers the text has one in lower case, which counts, and one whose
    // closing tag does not match its opening one, which does not.
    show_body(
        "<p>开头<NO-AI>机器句</NO-AI>中间<NO>平淡句</NO>，<no>小写</no><NO>未闭合</NO-AI>结尾</p>");
    // Two and one make the total of three. The lower-case passage is counted with the machine-like
    // ones, and its tag is kept as written. The indexes follow the order in the text, not the kind
    // of marker.
    EXPECT_EQ(eval_ok(bar_js), json::parse(R"([
        "📌 文章中有 2 处AI痕迹 和 1 处无趣内容，点击高亮文字即可处理", "共 3 处",
        ["deai-marker deai-marker-noai|0|NO-AI|点击处理此段（AI味）|机器句",
         "deai-marker deai-marker-no|1|NO|点击处理此段（无趣）|平淡句",
         "deai-marker deai-marker-noai|2|no|点击处理此段（AI味）|小写"]])"));
    // Opens the popup of the dull passage for the first picture and cancels it, so the second one
    // shows the markers without it.
    eval_ok("document.getElementById('dev-tag-area').scrollIntoView({block: 'end'});"
            "document.querySelector('.deai-marker[data-deai-idx=\"1\"]').click();"
            "await until(() => document.querySelector('.deai-popup'));");
    screenshot("seo_workbench_step5_marker_popup");
    eval_ok("document.querySelector('[data-deai=cancel]').click();");
    screenshot("seo_workbench_step5_markers");
}

TEST_F(SeoTaskPages, MarkerActionsChangeOnlyTheFirstOccurrence) {
    arrange_article_tasks();
    open_article_step(1);
    // The same passage appears twice to show which one an action touches, and the last passage
    // contains $&, which JavaScript's replace would expand if it were used as a replacement text.
    show_body("<p><NO>同</NO>A<NO>同</NO>B<NO-AI>改我</NO-AI>C<NO-AI>$&留</NO-AI></p>");
    const std::string body = "return WorkbenchPage.developArticleBody;";
    // Marker 1 is the second of the two equal passages. The deletion takes out the first
    // occurrence in the body, and the other one remains with its tags.
    EXPECT_EQ(eval_ok("document.querySelector('.deai-marker[data-deai-idx=\"1\"]').click();"
                      "document.querySelector('[data-deai=delete]').click();" +
                      body),
              "<p>A<NO>同</NO>B<NO-AI>改我</NO-AI>C<NO-AI>$&留</NO-AI></p>");

    // The suggested text brings an image with an error handler, so it can be followed into the
    // popup and into the body.
    auto fixes = script_host("develop_auto_fix", [](const json&) {
        return CommandResult::from_json(
            json{{"new_text", "<img src=x onerror=\"window.__ran=1\">新句"}});
    });
    // After the deletion the markers count anew: 0 is 同, 1 is 改我, 2 is $&留. The changed label of
    // the keep button tells that the suggestion has arrived; pressing it then accepts the new
    // text.
    const json fixed = eval_ok(
        "document.querySelector('.deai-marker[data-deai-idx=\"1\"]').click();"
        "document.querySelector('[data-deai=fix]').click();"
        "await until(() => text('[data-deai=keep]') === '采用AI建议');"
        "const view = document.querySelector('.deai-view');"
        "const shown = [view.innerHTML, text('[data-deai=fix]')];"
        "document.querySelector('[data-deai=keep]').click();"
        "return shown.concat([WorkbenchPage.developArticleBody, window.__ran === undefined]);");
    // The popup shows the suggestion without the image, while the body takes it as it was
    // answered. The handler has not run in either place.
    EXPECT_EQ(fixed, json::parse(R"(["新句", "🔄 重新修改",
        "<p>A<NO>同</NO>B<img src=x onerror=\"window.__ran=1\">新句C<NO-AI>$&留</NO-AI></p>", true])"));
    ASSERT_EQ(fixes->size(), 1u);
    // The request carries the bare passage and the kind of marker separately, without the tags
    // around it.
    EXPECT_EQ(fixes->front(), (json{{"old_text", "改我"}, {"tag_type", "NO-AI"}}));

    // Keeping a passage with no suggestion pending just removes its tags, and $& has to come
    // through unexpanded. For the edit the same button is pressed twice: first to open the text
    // field, then to take over what was typed.
    EXPECT_EQ(eval_ok("document.querySelector('.deai-marker[data-deai-idx=\"1\"]').click();"
                      "document.querySelector('[data-deai=keep]').click();"
                      "document.querySelector('.deai-marker[data-deai-idx=\"0\"]').click();"
                      "document.querySelector('[data-deai=edit]').click();"
                      "document.querySelector('.deai-edit').value = '手改';"
                      "document.querySelector('[data-deai=edit]').click();" +
                      body),
              "<p>A手改B<img src=x onerror=\"window.__ran=1\">新句C$&留</p>");
    EXPECT_EQ(
        eval_ok("return window.__ran === undefined && !document.querySelector('.deai-overlay');"),
        true);
}

TEST_F(SeoTaskPages, AnArticleWithScriptsRunsNothingAndIsSavedAsWritten) {
    arrange_article_tasks();
    // Each spot that could run a script sets the flag to a different number, 1 to 5, so a failure
    // tells which one ran. The last span imitates a marker by its class name.
    const std::string article =
        "<h2>标题</h2><p>正文<img src=\"x\" onerror=\"window.__ran=1\"></p>"
        "<script>window.__ran=2</script><NO-AI><img src=y onerror=\"window.__ran=3\">"
        "标记<script>window.__ran=4</script></NO-AI>"
        "<span class=\"deai-marker\" onclick=\"window.__ran=5\">伪造</span>";
    auto writes = script_host("develop_write_article", [article](const json&) {
        return CommandResult::from_json(json{{"title", "<b>题</b>"}, {"content", article}});
    });
    // Takes the article through writing, preview and popup in one script. All markers found in the
    // preview are clicked, and the pause gives image errors and handlers time to fire before the
    // flag is read.
    const json shown = open_article_step(
        1, "WorkbenchPage.developInspirationItems = [{hot_event: '热点', keywords: 'k', "
           "guid_keywords: ''}];"
           "WorkbenchPage.developInspirationIdx = 0;"
           "WorkbenchPage.developGuidText = '回归句';"
           "await WorkbenchPage.developMergeAndWrite();"
           "document.querySelectorAll('#dev-body-preview .deai-marker').forEach(m => m.click());"
           "await new Promise(r => setTimeout(r, 300));"
           "const popup = document.querySelector('.deai-view');"
           "const result = {ran: window.__ran === undefined ? null : window.__ran,"
           "  preview: document.getElementById('dev-body-preview').innerHTML,"
           "  popup: popup ? popup.innerHTML : null, title: "
           "document.getElementById('dev-title').value};"
           "document.querySelectorAll('.deai-overlay').forEach(o => o.remove());"
           "return result;");
    EXPECT_EQ(shown["ran"], nullptr);
    // The images and the script are gone, and the imitation has lost both its class and its
    // handler, so one real marker with index 0 is left.
    EXPECT_EQ(
        shown["preview"],
        "<h2>标题</h2><p>正文</p><span class=\"deai-marker deai-marker-noai\" "
        "data-deai-idx=\"0\" data-deai-tag=\"NO-AI\" title=\"点击处理此段（AI味）\">标记</span>"
        "<span>伪造</span>");
    EXPECT_EQ(shown["popup"], "标记");
    EXPECT_EQ(shown["title"], "<b>题</b>");
    ASSERT_EQ(writes->size(), 1u);
    // The chosen idea is sent as three labelled lines, and the empty guide words still get their
    // line. The sentence from the regression step travels separately as oridata.
    EXPECT_EQ(writes->front()["inspiration"], "热点事件：热点\n关键词：k\n引导词：");
    EXPECT_EQ(writes->front()["oridata"], "回归句");

    // Stored as written, but for the tags of the marker left unresolved.
    eval_ok("await WorkbenchPage.developSaveToContent();");
    // The expected text is the answer minus the marker tags, scripts and handlers included: the
    // filtering applies to what is shown, not to what is stored.
    EXPECT_EQ(query_text("SELECT content FROM publish_contents"),
              std::regex_replace(article, std::regex("</?NO-AI>"), ""));
    EXPECT_EQ(eval_ok("return window.__ran === undefined;"), true);
}

TEST_F(SeoTaskPages, SavingDropsTheTagsOfUnresolvedMarkersAndSaysSo) {
    arrange_article_tasks();
    open_article_step(1);
    show_body("<h2>引言</h2><p>开头<NO-AI>机器句</NO-AI>，<NO>平淡</NO>&amp;结尾</p>");
    // The two markers are still there after saving, because the tags are dropped from the stored
    // copy and not from the article being edited.
    const json saved = eval_ok("WorkbenchPage.developArticleTitle = '题';"
                               "await WorkbenchPage.developSaveToContent();"
                               "return [toasts(), WorkbenchPage._deaiMarkers.length];");
    EXPECT_EQ(saved, json::parse(R"([["保存成功（2 处未处理的标记已去掉标记、保留原文）"], 2])"));
    // The summary is plain text with the entity decoded and a space between heading and paragraph.
    // The count of 17 has no such space and takes the entity as five characters: 引言 2, 开头机器句 5,
    // the comma 1, 平淡 2, &amp; 5, 结尾 2.
    EXPECT_EQ(query_text("SELECT content || '|' || summary || '|' || word_count FROM "
                         "publish_contents"),
              "<h2>引言</h2><p>开头机器句，平淡&amp;结尾</p>|引言 开头机器句，平淡&结尾|17");
    // The content list shows that summary as text.
    EXPECT_EQ(eval_ok("App.navTo('publish');"
                      "await until(() => document.querySelector('#pub-table-wrap tbody'));"
                      "return text('#pub-table-wrap tbody td .small');"),
              "引言 开头机器句，平淡&结尾");
}

TEST_F(SeoTaskPages, EachTaskKeepsItsUnsavedArticleWhileAnotherIsOpen) {
    arrange_article_tasks();
    // Reads the unsaved state from the fields the user sees, plus the edit mode and the number of
    // idea cards, so one comparison covers all that a switch of tasks could lose.
    const std::string typed = "return [document.getElementById('dev-title').value,"
                              "  document.getElementById('dev-body-editor').value,"
                              "  WorkbenchPage._developBodyEditMode,"
                              "  document.querySelectorAll('.dev-insp-card').length];";
    const std::string body = "<p>" + std::string(80, 'x') + "未保存正文</p>";
    // Setting a value from a script fires no event, so the input events are sent by hand; without
    // them the page would not learn of the typing.
    const json first = open_article_step(
        1, "WorkbenchPage.developInspirationItems = [{hot_event: '热点', keywords: 'k',"
           "  guid_keywords: ''}];"
           "WorkbenchPage.renderDevelopUI();"
           "const title = document.getElementById('dev-title');"
           "title.value = '未保存的标题'; title.dispatchEvent(new Event('input'));"
           "click('#dev-body-edit-btn');"
           "const editor = document.getElementById('dev-body-editor');"
           "editor.value = '" +
               body + "'; editor.dispatchEvent(new Event('input'));" + typed);
    const json kept = json::array({"未保存的标题", body, true, 1});
    EXPECT_EQ(first, kept);

    // Another task, opened from the home page, has its own (empty) article.
    EXPECT_EQ(eval_ok("App.navTo('home'); await until(() => document.querySelector('.opt-table'));"
                      "STATE.currentOptId = 2; App.navTo('workbench');"
                      "await until(() => WorkbenchPage.task && WorkbenchPage.task.id === 2 &&"
                      "  document.querySelector('#ds-develop-area .dev-panel'));" +
                      typed),
              json::array({"", "", false, 0}));
    // Back in task 1, the title, the text, the open editor and the idea card are all as they were
    // left, though nothing was saved.
    EXPECT_EQ(open_article_step(1, typed), kept);
    // Leaving the edit mode moves the text of the restored editor into the article body, which
    // shows that the editor is still connected to the page's state.
    EXPECT_EQ(eval_ok("click('#dev-body-edit-btn'); return WorkbenchPage.developArticleBody;"),
              body);
}

TEST_F(SeoTaskPages, SavesMakeOneEntryPerTaskAndANewOneWhenTheEntryIsGone) {
    arrange_article_tasks();
    auto inits = record_calls("content_init_sources");
    open_article_step(1, "WorkbenchPage.developArticleTitle = '第一篇';"
                         "WorkbenchPage.developArticleBody = '<p>一二三</p>';"
                         "await WorkbenchPage.developSaveToContent();"
                         "WorkbenchPage.developArticleBody = '<p>一二三四</p>';"
                         "await WorkbenchPage.developSaveToContent();");
    // The sources are set up when the entry is created; the second save finds an entry and does
    // not repeat it.
    EXPECT_EQ(inits->size(), 1u);
    // One row with id 1 holds the newer text, so the second save rewrote the first. The count of 4
    // leaves out the paragraph tags.
    EXPECT_EQ(query_text("SELECT group_concat(id || '|' || task_id || '|' || title || '|' || "
                         "word_count || '|' || keyword || '|' || content) FROM publish_contents"),
              "1|1|第一篇|4|静态网站|<p>一二三四</p>");
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM publish_records WHERE content_id = 1"), "1");

    // Another task starts with empty fields: its save never rewrites the first task's entry.
    const json fresh = open_article_step(2, "return [WorkbenchPage.developContentId,"
                                            "  document.getElementById('dev-title').value,"
                                            "  WorkbenchPage.developArticleBody];");
    EXPECT_EQ(fresh, json::parse(R"([0, "", ""])"));
    page().clear_records();
    // The empty title is refused before anything is stored; a title alone is then enough, as this
    // task's body is still empty.
    eval_ok("await WorkbenchPage.developSaveToContent();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"请输入文章标题"});
    eval_ok("WorkbenchPage.developArticleTitle = '第二篇';"
            "await WorkbenchPage.developSaveToContent();");
    EXPECT_EQ(query_text("SELECT group_concat(task_id || title) FROM publish_contents"),
              "1第一篇,2第二篇");

    // The entry was deleted elsewhere: the failed save lets the next one create an entry.
    exec("DELETE FROM publish_contents WHERE task_id = 2");
    page().clear_records();
    // The first save fails on the stale id and forgets it, and the second creates a new entry. One
    // alert and two stored articles are the proof of both halves.
    eval_ok("await WorkbenchPage.developSaveToContent();"
            "await WorkbenchPage.developSaveToContent();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"保存失败: 内容不存在"});
    EXPECT_EQ(query_text("SELECT group_concat(task_id || title) FROM publish_contents"),
              "1第一篇,2第二篇");
}

TEST_F(SeoTaskPages, EditsCountWhenEditModeIsLeftAndSyncFallsBackToTheEditor) {
    arrange_article_tasks();
    // Scripted so that no server is started: the page gets a fixed address, which it then has to
    // pass on to the command that opens a window.
    auto pages = script_host("save_local_page", [](const json&) {
        return CommandResult::from_json(json{{"path", "http://127.0.0.1:19527/"}});
    });
    auto opens =
        script_host("open_external_window", [](const json&) { return CommandResult::empty(); });
    // The editor is filled while the article body is still empty, and `during` records that.
    // Syncing at this moment has to send the editor's text, or the article would go out blank.
    const json edited = open_article_step(
        1, "WorkbenchPage.developArticleTitle = '题';"
           "WorkbenchPage._toggleBodyEdit();"
           "document.getElementById('dev-body-editor').value = '<p>编辑稿</p>';"
           "const during = WorkbenchPage.developArticleBody;"
           "await WorkbenchPage.developBrowserSync();"
           "document.getElementById('dev-body-edit-btn').click();"
           "return [during, WorkbenchPage.developArticleBody, text('#dev-body-edit-btn'),"
           "  text('#dev-body-preview')];");
    EXPECT_EQ(edited, json::parse(R"(["", "<p>编辑稿</p>", "编辑", "编辑稿"])"));
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(pages->front(), (json{{"title", "题"}, {"content", "<p>编辑稿</p>"}}));
    // The script does not wait for the window to be opened, so that call may come after it has
    // returned.
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !opens->empty(); }, 3000));
    EXPECT_EQ(opens->front(), (json{{"url", "http://127.0.0.1:19527/"}}));
}

TEST_F(SeoTaskPages, BrowserSyncTellsWhenTheArticlePageCannotBeOpened) {
    arrange_article_tasks();
    script_host("save_local_page", [](const json&) {
        return CommandResult::from_json(json{{"path", "http://127.0.0.1:19527/"}});
    });
    // The page has been stored at this point and just the opening fails, so the alert must speak
    // of opening and give the reason.
    script_host("open_external_window",
                [](const json&) { return CommandResult::failure("系统浏览器无法启动"); });
    open_article_step(1, "WorkbenchPage.developArticleTitle = '题';"
                         "WorkbenchPage.developArticleBody = '<p>正文</p>';"
                         "await WorkbenchPage.developBrowserSync();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"打开页面失败: 系统浏览器无法启动"});
}

// The whole way of an AI-written article to the system browser: the text service's answer,
// the page's sync button, the local article server, and what a browser reads there.
TEST_F(SeoTaskPages, BrowserSyncHandsTheBrowserTheLocalAddressOfTheSanitisedArticle) {
    arrange_article_tasks();
    // Mixes what has to disappear, an error handler, a script and a script link, with an image and
    // a link that have to survive.
    const std::string article =
        "<p>正文<img src=\"https://img.example/a.png\" onerror=\"window.__ran=1\"></p>"
        "<script>window.__ran=2</script>"
        "<p><a href=\"javascript:window.__ran=3\">坏链接</a> "
        "<a href=\"https://site.example/\">好链接</a></p>";
    {
        // Building the reply with the JSON library escapes the quotes in the article. The title
        // and the body come in one string between tags, and the page has to split them.
        std::lock_guard lock(service_mutex_);
        service_reply_ =
            json{{"success", true},
                 {"content", "<title>同步题</title><content>" + article + "</content>"}}
                .dump();
    }
    // The title field shows when the written article has arrived; the button is clicked after
    // that. The click returns at once, so the result is awaited outside the script.
    open_article_step(1,
                      "WorkbenchPage.developInspirationItems = [{hot_event: '热点', keywords: 'k', "
                      "guid_keywords: ''}];"
                      "WorkbenchPage.developInspirationIdx = 0;"
                      "await WorkbenchPage.developMergeAndWrite();"
                      "await until(() => document.getElementById('dev-title').value === '同步题');"
                      "click('[data-action=developBrowserSync]');");
    // If no address turns up within ten seconds, the dialogs are printed, since an alert would
    // hold the reason.
    ASSERT_TRUE(WebConsoleHarness::wait_until([&] { return !page().opened().empty(); }, 10000))
        << ::testing::PrintToString(dialog_texts());
    EXPECT_EQ(page().opened().size(), 1u);
    const std::string address = page().opened().front();
    std::smatch port;
    // The address must be plain loopback with nothing after the slash. The port is taken from it
    // rather than assumed.
    ASSERT_TRUE(std::regex_match(address, port, std::regex(R"(http://127\.0\.0\.1:(\d+)/)")))
        << address;

    // Fetches the page over HTTP as the browser would, so the check covers what the article server
    // sends and not what the program holds in memory.
    httplib::Client browser("127.0.0.1", std::stoi(port[1]));
    const auto reply = browser.Get("/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    std::string lowered = reply->body;
    // Lower case lets one search catch any spelling. The parameter is unsigned because tolower is
    // undefined for negative values, which the bytes of Chinese text can be as plain char.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* gone : {"<script", "onerror", "javascript:", "__ran"}) {
        EXPECT_EQ(lowered.find(gone), std::string::npos) << gone << " in\n" << reply->body;
    }
    // What the sync extension reads, as a browser engine parses the page.
    const json parsed =
        eval_ok("const doc = new DOMParser().parseFromString(" + json(reply->body).dump() +
                ", 'text/html');"
                "return [(doc.querySelector('article > h1') || {}).textContent,"
                "  (doc.querySelector('article .article-body') || {}).innerHTML];");
    EXPECT_EQ(parsed[0], "同步题");
    // The image lost its handler but kept its source, the bad link kept its text but lost its
    // address, and the good link gained a rel attribute. The line breaks at both ends belong to
    // the served page and are compared too.
    EXPECT_EQ(parsed[1], "\n<p>正文<img src=\"https://img.example/a.png\"></p><p><a>坏链接</a> "
                         "<a href=\"https://site.example/\" rel=\"noopener noreferrer\">好链接</a>"
                         "</p>\n");
}

} // namespace
