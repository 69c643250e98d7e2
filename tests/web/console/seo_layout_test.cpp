/*
 * Shows the console's modules in a window of a set size and measures the rendered page with the
 * longest names that are accepted, then tries names one character longer. The fixture passes its
 * measuring script to the base class, fills the tasks by SQL and the keywords by the page's own
 * save command, and builds name_, which both tests use. In the layout test each module goes
 * through trouble_on, which navigates, waits for the content and returns a list of complaints that
 * has to be empty. The window must have its new size before a module is measured.
 */
#include "seo_page_fixture.h"

#include <QQuickWindow>
#include <fmt/format.h>

namespace {

using nlohmann::json;

// The page-side helpers, and layoutTrouble() lists what a person would find wrong on the page
// shown: the body scrolling sideways, a button or tab outside the content area or its cell, a
// button label over two lines, a table row taller than a line of names.
const std::string layout_helpers = page_helpers(10000) + R"JS(
const layoutTrouble = () => {
  const trouble = [];
  const area = document.getElementById('content-area');
  if (area.scrollWidth > area.clientWidth + 1) {
    trouble.push('scrolls sideways: ' + area.scrollWidth + ' > ' + area.clientWidth);
  }
  if (document.documentElement.scrollWidth > innerWidth) trouble.push('document scrolls');
  const bounds = area.getBoundingClientRect();
  area.querySelectorAll('.btn, .filter-tab, .page-btn').forEach(button => {
    const box = button.getBoundingClientRect();
    if (!box.width) return;
    const label = button.textContent.trim();
    if (box.left < bounds.left - 1 || box.right > bounds.right + 1) trouble.push('outside: ' + label);
    const cell = button.closest('td');
    if (cell && box.right > cell.getBoundingClientRect().right + 1) trouble.push('out of cell: ' + label);
    const range = document.createRange();
    range.selectNodeContents(button);
    const lines = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
    if (lines.size > 1) trouble.push('label wraps: ' + label);
  });
  area.querySelectorAll('.data-table tbody tr').forEach(row => {
    if (row.getBoundingClientRect().height > 90) trouble.push('tall row: ' + row.textContent.slice(0, 20));
  });
  return trouble;
};
)JS";

// The home page, the keyword page and the workbench with names as long as the program takes.
class SeoLayout : public SeoPageTest {
protected:
    SeoLayout() : SeoPageTest(layout_helpers, 30000) {}

    void SetUp() override {
        SeoPageTest::SetUp();
        // The phrase has nine characters, so 22 rounds make 198 and the two added after the loop
        // bring the name to 200.
        for (int i = 0; i < 22; ++i) {
            name_ += "很长的优化任务名称";
        }
        name_ += "结尾"; // 200 characters
        // The long name goes in twice, as the task's name and as the last entry of its
        // comma-separated list. It is pasted straight into the SQL, which works because it holds
        // no apostrophe. Three rows matter: the home page wait and the count in the second test
        // both rely on that number.
        replace_tasks(fmt::format(
            "(1, '{0}', "
            "'https://www.a-very-long-site-address-for-testing.example.com/landing/page', "
            "5, '静态网站优化, 图片压缩, {0}', 'in_progress', '豆包'),"
            "(2, '博客提速', 'blog.example', 2, '博客', 'in_progress', ''),"
            "(3, '已完成的任务', '', 7, '完成', 'completed', '豆包')",
            name_));
        // dump() turns the name into a quoted script literal. The keywords are saved one after the
        // other, and the long tails travel as JSON text inside the arguments, not as an array.
        eval_ok(
            "for (const [keyword, level, stars, score] of [[" + json(name_).dump() +
            ", 'high', 4, 8.5], ['智能办公', 'medium', 3, 5.5]]) {"
            "  await hostInvoke('save_promo_keyword', {keyword: keyword,"
            "    competition_level: level, competition_pages: 1200, competition_text: '',"
            "    search_volume_range: '1K-10K', search_volume_star: stars, overall_score: score,"
            "    longtail_suggestions: JSON.stringify([{term: '长尾词', advantage: '需求明确'}])});"
            "}");
    }

    // Resizing the view reaches the page with a delay, so this polls innerWidth until it equals
    // the width asked for. An evaluation that fails meanwhile counts as not ready yet and is tried
    // again.
    void resize(int width, int height) {
        page().view().resize(width, height);
        const int page_width = width;
        ASSERT_TRUE(WebConsoleHarness::wait_until(
            [&] {
                const auto outcome = page().eval("return innerWidth;", 2000);
                return outcome.ok && outcome.value == page_width;
            },
            10000));
    }

    // Shows a module, waits until `ready` holds, and names what looks wrong.
    json trouble_on(const std::string& show, const std::string& ready) {
        // Both arguments are pasted into one script: `show` must be complete statements, `ready` a
        // single expression. The second animation frame callback runs after the first frame has
        // been laid out, so the measurements are not taken from a half-finished page.
        return eval_ok(
            show + "await until(() => " + ready +
            ");"
            "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return layoutTrouble();");
    }

    std::string name_;
};

} // namespace

TEST_F(SeoLayout, HomeKeywordsAndWorkbenchFitFromNineHundredBySixHundredOn) {
    for (const auto& [width, height] : {std::pair{900, 600}, std::pair{1200, 800}}) {
        SCOPED_TRACE(width);
        resize(width, height);
        const std::string size = fmt::format("{}x{}", width, height);

        // Comparing with an empty array, not just a count, makes a failure print the complaints
        // themselves.
        EXPECT_EQ(trouble_on("App.navTo('home');",
                             "document.querySelectorAll('.opt-table tbody tr').length === 3"),
                  json::array());
        // The long name is one line, cut off, and whole in its tooltip; the cell shows at least
        // seven of its characters, and a name of six whole.
        EXPECT_EQ(eval_ok("const name = document.querySelector('.opt-table tbody .one-line');"
                          "return [name.title.length, name.scrollWidth > name.clientWidth];"),
                  json::array({200, true}));
        // A Chinese character is about one font size wide, so seven times the font size stands for
        // seven characters. The first row holds the long name; the other two must fit without
        // being cut.
        EXPECT_EQ(eval_ok("const names = [...document.querySelectorAll("
                          "  '.opt-table tbody td:nth-child(2) .one-line')];"
                          "const size = parseFloat(getComputedStyle(names[0]).fontSize);"
                          "return [names[0].clientWidth >= 7 * size,"
                          "  names.slice(1).map(n => [n.textContent,"
                          "    n.scrollWidth <= n.clientWidth])];"),
                  json::parse(R"([true, [["博客提速", true], ["已完成的任务", true]]])"));
        screenshot("seo_layout_home_" + size);

        // The table and the client cards are both awaited, so that neither is left out of the
        // measurement.
        EXPECT_EQ(trouble_on("App.navTo('keywords');",
                             "document.querySelectorAll('.kw-table tbody tr').length === 2 &&"
                             " document.querySelector('.client-card')"),
                  json::array());
        screenshot("seo_layout_keywords_" + size);

        // Task 1 carries the long name. The step is set in the same run of script as navTo, with
        // no wait in between.
        EXPECT_EQ(trouble_on("STATE.currentOptId = 1; App.navTo('workbench');"
                             "WorkbenchPage.currentStep = 5;",
                             "document.querySelector('#ds-develop-area .dev-panel')"),
                  json::array());
        screenshot("seo_layout_workbench_" + size);
    }
}

TEST_F(SeoLayout, NamesLongerThanTwoHundredCharactersAreRefusedByPageAndProgram) {
    const std::string long_name = json(name_ + "多").dump();
    eval_ok("App.navTo('home');"
            "await until(() => document.querySelector('[data-action=newOptimization]'));"
            "click('[data-action=newOptimization]');"
            "await until(() => document.querySelector('#new-opt-chips .kw-chip'));"
            "document.getElementById('new-opt-name').value = " +
            long_name +
            ";"
            "click('#new-opt-chips .kw-chip');"
            "click('#new-opt-submit');");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"优化名称不能超过200个字符"});
    // The three tasks come from SetUp; a fourth would mean that the name of 201 characters had
    // been stored.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM opt_tasks"), "3");

    // The program holds the same limit whatever sends the name.
    const json refused =
        eval_ok("const name = " + long_name +
                ";"
                "const tried = [['create_opt_task', {name: name}],"
                "  ['save_promo_keyword', {keyword: name}],"
                "  ['check_keyword', {keyword: name}],"
                "  ['add_account', {name: name}],"
                "  ['content_save', {title: name, content: 'x'}]];"
                "const out = [];"
                "for (const [cmd, args] of tried) out.push(await hostInvoke(cmd, args).then("
                "  () => 'saved', e => e.message));"
                "out.push(await hostInvoke('create_opt_task', {name: name.slice(0, -1)}).then("
                "  () => 'saved', e => e.message));"
                "return out;");
    EXPECT_EQ(refused, json::parse(R"(["优化名称不能超过200个字符", "关键词不能超过200个字符",
        "关键词不能超过200个字符", "数据源名称不能超过200个字符", "内容标题不能超过200个字符",
        "saved"])"));
    // check_keyword was among the refused commands, so the length is tested before anything is
    // sent to the service.
    EXPECT_TRUE(service_requests().empty());
}
