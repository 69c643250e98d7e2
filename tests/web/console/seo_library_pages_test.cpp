/*
 * Exercises the keyword, data source, publishing and analysis modules from the page down to the
 * database. A test usually seeds rows by SQL, navigates, waits until the expected rows are
 * rendered, and acts through clicks or the page objects' own methods. It then compares the text
 * returned by the script, the recorded dialogs and opened links, and what the tables hold
 * afterwards. Waiting for rendered content before acting matters, because the modules load their
 * data asynchronously.
 */
#include "seo_page_fixture.h"
#include "support/sanitizer_cases.h"

#include <fmt/format.h>
#include <fstream>

using nlohmann::json;

namespace {

class SeoLibraryPages : public SeoPageTest {};

} // namespace

TEST_F(SeoLibraryPages, KeywordTableShowsLevelsStarsAndLongTails) {
    // The long tails are stored as a JSON string that itself contains JSON, hence the double
    // escaping. The rows cover the edges: an empty competition text, stars above five and below
    // zero, a level in capitals, and a long-tail value that cannot be parsed.
    exec("INSERT INTO promo_keywords (keyword, competition_level, competition_pages, "
         "competition_text, search_volume_range, search_volume_star, overall_score, "
         "longtail_json, created_at) VALUES "
         "('中等词', 'medium', NULL, '', '', 3, 5.5, '\"[{\\\"term\\\":\\\"长尾\\\","
         "\\\"advantage\\\":\\\"易\\\"}]\"', '2026-01-03'),"
         "('满星', 'low', 7, '少', '1K', 9, 10, '\"[]\"', '2026-01-02'),"
         "('负星', 'HIGH', 0, '', '0-0', -2, 1, 'not json', '2026-01-01')");
    // Only the first row has NULL pages; after this it counts as zero and the table shows it as
    // 中(0页).
    exec("UPDATE promo_keywords SET competition_pages = 0 WHERE competition_pages IS NULL");
    const json rows = eval_ok(
        "App.navTo('keywords');"
        "await until(() => document.querySelectorAll('#kw-table-wrap tbody tr').length === 3);"
        "return [...document.querySelectorAll('#kw-table-wrap tbody tr')].map(row =>"
        "  [...row.cells].slice(0, 4).map(cell => cell.textContent));");
    // A competition text, when there is one, replaces the level and page count, as 少 does.
    // Otherwise medium becomes 中, while HIGH in capitals is not translated and appears as stored.
    // Stars are held between 0 and 5, so 9 gives five full ones and -2 gives none. An empty range
    // reads 0-0, scores get one decimal, and the unreadable long tail adds nothing to its cell.
    EXPECT_EQ(rows, json::parse(R"j([
        ["中等词长尾词: 长尾 (易)", "中(0页)", "★★★☆☆ 0-0", "5.5/10"],
        ["满星", "少", "★★★★★ 1K", "10.0/10"],
        ["负星", "HIGH(0页)", "☆☆☆☆☆ 0-0", "1.0/10"]])j"));
    EXPECT_EQ(eval_ok("return text('.table-note');"), "共3个关键词，覆盖核心业务场景");
}

TEST_F(SeoLibraryPages, KeywordEditedAfterTheCheckIsSavedUnderTheEditedText) {
    // The result text is read before the input is changed, as confirming closes the dialog. The
    // row is then saved with the figures of the first check under the keyword that stands in the
    // field at that moment.
    const json dialog =
        eval_ok("App.navTo('keywords');"
                "KeywordsPage.openAdd();"
                "await until(() => document.getElementById('new-keyword'));"
                "document.getElementById('new-keyword').value = '  智能办公 ';"
                "document.getElementById('btn-check').click();"
                "await until(() => document.querySelector('.result-box'));"
                "const box = text('.result-box');"
                "document.getElementById('new-keyword').value = '智能办公系统';"
                "document.querySelector('[data-action=confirmAdd]').click();"
                "await until(() => !document.getElementById('kw-add-overlay') &&"
                "  document.querySelectorAll('#kw-table-wrap tbody tr').length === 1);"
                "return box;");
    EXPECT_NE(dialog.get<std::string>().find("搜索提及度: ★★★☆☆ (1K-10K)"), std::string::npos)
        << dialog;
    EXPECT_NE(dialog.get<std::string>().find("总体评分: 5.5/10"), std::string::npos) << dialog;
    {
        // The recorded bodies are read under their mutex, and the inner block releases it before
        // the database is queried. Exactly one body shows that editing and confirming did not ask
        // the service again; its keyword has lost the surrounding spaces.
        std::lock_guard lock(service_mutex_);
        ASSERT_EQ(service_bodies_.size(), 1u);
        EXPECT_EQ(json::parse(service_bodies_[0])["json"],
                  json::parse(R"({"keyword":"智能办公"})"));
    }
    // In SQLite, joining with NULL gives NULL, so this match also proves that none of the columns
    // is NULL. The long tails are again JSON inside a JSON string, with the keys in alphabetical
    // order, and a missing advantage is kept as null.
    EXPECT_EQ(
        query_text("SELECT keyword || '|' || competition_level || '|' || competition_pages "
                   "|| '|' || search_volume_star || '|' || overall_score || '|' || "
                   "longtail_json FROM promo_keywords"),
        R"(智能办公系统|medium|1200|3|5.5|"[{\"advantage\":\"需求明确\",\"term\":\"智能办公软件\"},)"
        R"({\"advantage\":null,\"term\":\"办公自动化\"}]")");
    EXPECT_TRUE(page().dialogs().empty());
}

TEST_F(SeoLibraryPages, KeywordDialogWithAResultLooksRight) {
    exec("INSERT INTO promo_keywords (keyword, competition_level, competition_pages, "
         "competition_text, search_volume_range, search_volume_star, overall_score, "
         "longtail_json) VALUES ('静态网站优化', 'low', 300, '竞争较少', '100-1K', 4, 9, "
         "'\"[{\\\"term\\\":\\\"静态网站 加速\\\",\\\"advantage\\\":\\\"转化高\\\"}]\"')");
    // doCheck is awaited directly instead of being clicked. The result box and the client cards
    // are both awaited, so the picture shows the dialog complete, with the seeded row already in
    // the table behind it.
    eval_ok("App.navTo('keywords');"
            "await until(() => document.querySelectorAll('#kw-table-wrap tbody tr').length);"
            "KeywordsPage.openAdd();"
            "await until(() => document.getElementById('new-keyword'));"
            "document.getElementById('new-keyword').value = '智能办公';"
            "await KeywordsPage.doCheck();"
            "await until(() => document.querySelector('.result-box') &&"
            "  document.querySelector('#ai-clients-container .client-card'));"
            "await new Promise(r => setTimeout(r, 300));");
    screenshot("seo_keywords_add_dialog");
}

TEST_F(SeoLibraryPages, AiClientLoginMarksTheSiteAndOpensItOutside) {
    // The name is taken from the button before the click, because the login button for that client
    // disappears once it is marked as logged in. The same name then finds the client's address in
    // the host's list, so the test does not depend on which client comes first.
    const json url =
        eval_ok("App.navTo('keywords');"
                "await until(() => document.querySelector('[data-action=loginClient]'));"
                "const button = document.querySelector('[data-action=loginClient]');"
                "const name = button.dataset.name;"
                "button.click();"
                "await until(() => !document.querySelector("
                "  '[data-action=loginClient][data-name=\"' + name + '\"]'));"
                "return (await hostInvoke('get_ai_clients', {})).find(c => c.name === name).url;");
    // The opening is recorded outside the script's run, so it is polled for. The assertion after
    // it protects back(), which must not be called on an empty list.
    EXPECT_TRUE(WebConsoleHarness::wait_until([&] { return !page().opened().empty(); }, 5000));
    ASSERT_FALSE(page().opened().empty());
    EXPECT_EQ(page().opened().back(), url.get<std::string>());
    // The mark has to be in the stored configuration as well, not only on the page.
    EXPECT_NE(query_text("SELECT value FROM app_config WHERE key = 'config.ai_clients'")
                  .find("\"logged_in\":true"),
              std::string::npos);
}

TEST_F(SeoLibraryPages, EachDataSourceRowDeletesItselfWhateverItsName) {
    // Each name holds characters that end or escape something in HTML, script or SQL: a double
    // quote, an apostrophe, a closing script tag, a backslash. A name pasted unescaped into a
    // button or statement would break its row.
    const std::vector<std::string> names = {"引号\"名", "撇号'名", "</script><b>x", "反斜\\杠"};
    for (const std::string& name : names) {
        // The guard lives for one round of the loop, so the database is unlocked again before the
        // page reads it. Bound parameters store the names exactly as written.
        auto guard = page().webview_state().db->lock();
        SQLite::Statement insert(guard.connection(),
                                 "INSERT INTO all_dataori_info (name, site) VALUES (?1, ?2)");
        insert.bind(1, name);
        // size() counts UTF-8 bytes: the first name gives 3 + 3 + 1 + 3 = 10. Three of the four
        // names come to 10, so those rows also share a site and only the id tells rows apart
        // reliably.
        insert.bind(2, "https://" + std::to_string(name.size()) + ".test");
        insert.exec();
    }
    exec("INSERT INTO all_dataori_info (name) VALUES ('引号\"名')"); // same name, own row
    eval_ok("App.navTo('accounts');"
            "await until(() => document.querySelectorAll('.data-table tbody tr').length === 5);");
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Forgetting the earlier records leaves just this round's question in dialog_texts().
        page().clear_records();
        // The rows were inserted into an empty table, so their ids run from 1 and names[index] has
        // id index + 1. The row count is taken before the click, and the wait ends when one row
        // fewer is shown.
        const json left = eval_ok(fmt::format(
            "const before = document.querySelectorAll('.data-table tbody tr').length;"
            "document.querySelector('[data-action=del][data-id=\"{}\"]').click();"
            "await until(() => document.querySelectorAll('.data-table tbody tr').length === "
            "  before - 1);"
            "return [...document.querySelectorAll('.data-table tbody tr td:first-child')]"
            "  .map(cell => cell.textContent);",
            index + 1));
        EXPECT_EQ(dialog_texts(),
                  std::vector<std::string>{"确定删除数据源 \"" + names[index] + "\"?"});
        // What remains is every name after this one, then the fifth row, which repeats the first
        // name. After the second round, for example, that is names[2], names[3] and names[0].
        std::vector<std::string> expected(names.begin() + index + 1, names.end());
        expected.push_back(names[0]);
        EXPECT_EQ(left, json(expected)) << names[index];
    }
    // Id 5 is the row with the repeated name; had deletion gone by name, the first round would
    // have removed it too.
    EXPECT_EQ(query_text("SELECT id || name FROM all_dataori_info"), "5引号\"名");
}

TEST_F(SeoLibraryPages, LogoutEndsInTheUnknownCommandAlertAndChangesNothing) {
    exec("INSERT INTO all_dataori_info (name, site) VALUES ('知乎', 'https://zhihu.com')");
    // Nothing on the page changes that could be waited for, so a fixed pause gives the alert time
    // to arrive.
    eval_ok("App.navTo('accounts');"
            "await until(() => document.querySelector('[data-action=logout]'));"
            "document.querySelector('[data-action=logout]').click();"
            "await new Promise(r => setTimeout(r, 300));");
    // The alert joins the page's own prefix to the program's message, which names the command it
    // does not know. The data source row must survive this.
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"注销失败: 未知命令: clear_cookies_for_domain"});
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM all_dataori_info"), "1");
}

// The program's messages for these commands begin with the page's own words for the failure;
// the page says them once. The tables are gone, so every statement fails.
TEST_F(SeoLibraryPages, AFailedLibraryCommandNamesItsActionOnce) {
    exec("INSERT INTO promo_keywords (keyword) VALUES ('词')");
    exec("INSERT INTO all_dataori_info (name, site) VALUES ('知乎', 'https://zhihu.example')");
    exec("INSERT INTO publish_contents (title, content) VALUES ('题', '<p>文</p>')");
    // Both lists are rendered and the add form is opened while the tables still exist, since the
    // delete button and the form used below could not be loaded afterwards.
    eval_ok("App.navTo('keywords');"
            "await until(() => document.querySelector('#kw-table-wrap [data-action=del]'));"
            "App.navTo('accounts');"
            "await until(() => document.querySelector('.data-table [data-action=del]'));"
            "document.querySelector('[data-action=toggleAdd]').click();"
            "await until(() => document.getElementById('acc-name'));");
    exec("DROP TABLE promo_keywords");
    exec("DROP TABLE all_dataori_info");
    exec("DROP TABLE publish_contents");
    exec("DROP TABLE optimization_suggestions");
    // Each call is awaited before the next, which fixes the order of the dialogs. The data source
    // is deleted through its real button; the keyword and content deletions get a plain object
    // with just the dataset id, which is enough for them.
    eval_ok("document.getElementById('acc-name').value = '小红书';"
            "await AccountsPage.doAdd();"
            "await AccountsPage.del(document.querySelector('.data-table [data-action=del]'));"
            "App.navTo('keywords');"
            "await KeywordsPage.del({dataset: {id: '1'}});"
            "await PublishPage.doDelete({dataset: {id: '1'}});"
            "await Suggestions.mark(1, 'ignored');");
    // The record holds questions as well as alerts: three confirmations and five failures. Adding
    // and marking ask nothing first, so each of them leaves one entry.
    EXPECT_EQ(dialog_texts(),
              (std::vector<std::string>{
                  "新增数据源失败: 数据库错误: no such table: all_dataori_info",
                  "确定删除数据源 \"知乎\"?",
                  "删除数据源失败: 数据库错误: no such table: all_dataori_info",
                  "确定删除该关键词?", "删除失败: 数据库错误: no such table: promo_keywords",
                  "确定删除该内容吗？", "删除失败: 数据库错误: no such table: publish_contents",
                  "更新失败: 数据库错误: no such table: optimization_suggestions"}));
}

TEST_F(SeoLibraryPages, DataSourceFormAddsAnEntry) {
    // The form is first submitted empty. It has to stay open after the message, because the next
    // script fills in the same fields.
    eval_ok("App.navTo('accounts');"
            "await until(() => document.querySelector('[data-action=toggleAdd]'));"
            "document.querySelector('[data-action=toggleAdd]').click();"
            "await until(() => document.getElementById('acc-name'));"
            "document.querySelector('[data-action=doAdd]').click();");
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"请输入数据源名称"});
    screenshot("seo_accounts_form");
    // The name has spaces around it that must not reach the database. A successful save closes the
    // form and shows the new row, and the script waits for both.
    eval_ok("document.getElementById('acc-name').value = ' 小红书-营销号1 ';"
            "document.getElementById('acc-site').value = 'https://www.xiaohongshu.com';"
            "document.querySelector('[data-action=doAdd]').click();"
            "await until(() => !document.getElementById('acc-name') &&"
            "  document.querySelectorAll('.data-table tbody tr').length === 1);");
    EXPECT_EQ(query_text("SELECT name || '|' || site FROM all_dataori_info"),
              "小红书-营销号1|https://www.xiaohongshu.com");
    EXPECT_EQ(eval_ok("return text('.table-footer');"), "显示 1 到 1 条，共 1 条记录");
}

TEST_F(SeoLibraryPages, ContentListFiltersByTaskAndSearchWithoutOverfetching) {
    // The task list belongs to the optimisation-task commands: a scripted stand-in answers
    // page 1 of 101 tasks here.
    auto task_calls = std::make_shared<std::vector<json>>();
    // The lambda holds its own share of the call list, so the list lives as long as the route
    // does.
    page().routes().commands["list_opt_tasks"] = [task_calls](const webview::CommandCall& call) {
        task_calls->push_back(call.args);
        json tasks = json::array();
        // The answer honours the page size asked for: with 100, tasks 1 to 100 are returned and
        // task 101 is not, though the total says 101.
        const int64_t size = call.args.value("page_size", 10);
        for (int64_t id = 1; id <= std::min<int64_t>(size, 101); ++id) {
            tasks.push_back({{"id", id}, {"name", fmt::format("任务{}", id)}});
        }
        return std::optional(CommandResult::from_json(json{{"tasks", tasks}, {"total", 101}}));
    };
    auto content_calls = record_calls("content_list");
    // The second article belongs to task 101, just beyond the first page of tasks, so the list
    // cannot know that task's name.
    exec("INSERT INTO publish_contents (id, task_id, title, keyword, summary, word_count, "
         "created_at) VALUES (1, 1, '静态网站加速', '网站优化', '摘要一', 12345, '2026-03-01'),"
         "(2, 101, '另一篇', '图片', '摘要二', 80, '2026-03-02')");
    exec("INSERT INTO publish_records (content_id, platform_name, status) VALUES "
         "(1, '知乎', 'draft'), (1, '博客', 'pending')");

    const json list = eval_ok(
        "App.navTo('publish');"
        "await until(() => document.querySelectorAll('#pub-table-wrap tbody tr').length === 2);"
        "const rows = [...document.querySelectorAll('#pub-table-wrap tbody tr')];"
        "const sync = rows[1].cells[5];"
        "return {options: document.querySelectorAll('#pub-task-filter option').length,"
        "  first: document.querySelector('#pub-task-filter option').textContent,"
        "  taskNames: rows.map(r => r.cells[1].textContent), words: rows[1].cells[3].textContent,"
        "  sync: sync.textContent, syncClass: sync.className,"
        "  stats: [...document.querySelectorAll('.stat-card')].map(c => c.textContent)};");
    // One entry for all tasks plus the 100 tasks of the first page make 101; the equal total in
    // the scripted answer is a coincidence.
    EXPECT_EQ(list["options"], 101);
    EXPECT_EQ(list["first"], "全部任务");
    // The article of task 101 is listed first, with an empty task name instead of a further
    // request for it.
    EXPECT_EQ(list["taskNames"], json::parse(R"(["", "任务1"])"));
    EXPECT_EQ(list["words"], "12,345");
    // A record with status draft counts as synchronised and a pending one does not, so the first
    // article's two records read 1/2.
    EXPECT_EQ(list["sync"], "1/2 已同步");
    EXPECT_NE(list["syncClass"].get<std::string>().find("text-secondary"), std::string::npos);
    EXPECT_EQ(list["stats"], json::parse(R"(["2总文章数", "1已同步草稿", "1待处理"])"));
    ASSERT_FALSE(task_calls->empty());
    EXPECT_EQ(task_calls->back(),
              json::parse(R"({"status":"all","search":"","page":1,"page_size":100})"));

    const std::size_t before = content_calls->size() + task_calls->size();
    // 图片 is the second article's keyword and is not in its title, so the search must look beyond
    // titles. The pause gives a request time to show up in the counts, which must not change:
    // searching works on the rows already loaded.
    const json searched = eval_ok(
        "const search = document.getElementById('pub-search');"
        "search.value = '图片';"
        "search.dispatchEvent(new Event('input'));"
        "await new Promise(r => setTimeout(r, 200));"
        "return [...document.querySelectorAll('#pub-table-wrap tbody tr td:first-child strong')]"
        "  .map(cell => cell.textContent);");
    EXPECT_EQ(searched, json::parse(R"(["另一篇"])"));
    EXPECT_EQ(content_calls->size() + task_calls->size(), before);

    // The search is emptied first, because 图片 matches nothing in the article of task 1 and would
    // leave that list empty. The filter element is looked up again before its second change, in
    // case rendering the list has replaced it.
    eval_ok("const search = document.getElementById('pub-search');"
            "search.value = ''; search.dispatchEvent(new Event('input'));"
            "const rows = () => document.querySelectorAll('#pub-table-wrap tbody tr').length;"
            "const select = document.getElementById('pub-task-filter');"
            "select.value = '1'; select.dispatchEvent(new Event('change'));"
            "await until(() => rows() === 1);"
            "const again = document.getElementById('pub-task-filter');"
            "again.value = '0'; again.dispatchEvent(new Event('change'));"
            "await until(() => rows() === 2);");
    // With fewer than two calls, size() - 2 would wrap around to a huge index.
    ASSERT_GE(content_calls->size(), 2u);
    // Choosing task 1 sends its id, while the value 0, for all tasks, sends no task_id at all.
    EXPECT_EQ((*content_calls)[content_calls->size() - 2], json::parse(R"({"task_id":1})"));
    EXPECT_EQ(content_calls->back(), json::object());
    screenshot("seo_content_list");
}

TEST_F(SeoLibraryPages, ContentDetailShowsTheArticleWithoutItsScript) {
    // The link, the script and the image's error handler each set __trap to a different number, so
    // a failure shows which of them ran.
    exec("INSERT INTO publish_contents (id, task_id, title, keyword, word_count, content) VALUES "
         "(1, 1, '如何优化静态网站', '静态网站', 2400, "
         "'<h2>一、图片</h2><p>把图片转成 <strong>WebP</strong>。<a "
         "href=\"https://site.test/\">参考</a>"
         "<a href=\"javascript:window.__trap=1\">坏链接</a></p><script>window.__trap=2</script>"
         "<img src=\"x\" onerror=\"window.__trap=3\"><table><tr><th>项</th><th>变化</th></tr>"
         "<tr><td>体积</td><td>-35%</td></tr></table>')");
    // The second record has neither a source name nor a publish time. Its row falls back to the
    // platform name, 博客, and leaves the time blank.
    exec("INSERT INTO publish_records (content_id, platform_name, data_source_name, "
         "data_source_url, status, publish_time) VALUES "
         "(1, '知乎', '知乎', 'https://zhihu.com/people/x', 'draft', '2026-03-02 09:00:00'),"
         "(1, '博客', '', 'https://blog.test', 'pending', NULL)");
    // The view and the id are set before navigating, so the module opens on the article instead of
    // the list. The pause leaves time for a failed image load to call its handler.
    const json detail =
        eval_ok("PublishPage.view = 'detail'; PublishPage.detailId = 1; App.navTo('publish');"
                "await until(() => document.querySelector('.preview-box h2'));"
                "await new Promise(r => setTimeout(r, 200));"
                "const preview = document.querySelector('.preview-box');"
                "return {trap: window.__trap === undefined ? null : window.__trap,"
                "  scripts: preview.querySelectorAll('script, img').length,"
                "  links: [...preview.querySelectorAll('a')].map(a => a.getAttribute('href')),"
                "  sources: [...document.querySelectorAll('.data-table tbody tr')]"
                "    .map(row => row.textContent)};");
    EXPECT_EQ(detail["trap"], nullptr);
    EXPECT_EQ(detail["scripts"], 0);
    // The javascript link keeps its element and text but loses its href, so getAttribute gives
    // null.
    EXPECT_EQ(detail["links"], json::parse(R"(["https://site.test/", null])"));
    EXPECT_EQ(detail["sources"],
              json::parse(R"(["知乎https://zhihu.com/people/x已同步草稿2026-03-02 09:00:00",
                                                "博客https://blog.test未同步"])"));
    screenshot("seo_content_detail");

    // The selector takes the first link that still has an href. Exactly one address may be
    // recorded as opened outside, and it must be that link's.
    eval_ok("document.querySelector('.preview-box a[href]').click();");
    EXPECT_TRUE(WebConsoleHarness::wait_until([&] { return !page().opened().empty(); }, 5000));
    EXPECT_EQ(page().opened(), std::vector<std::string>{"https://site.test/"});
}

TEST_F(SeoLibraryPages, SanitiserKeepsStructureAndDropsEverythingThatRuns) {
    const json cases = sanitizer_cases();
    // With no cases the loop below would check nothing and still pass.
    ASSERT_FALSE(cases.empty());
    const json outputs =
        eval_ok("const cases = " + cases.dump() +
                ";"
                "const holder = document.createElement('div');"
                "document.body.appendChild(holder);"
                "const outputs = cases.map(c => HtmlSanitizer.clean(c.html));"
                "cases.forEach(c => holder.appendChild(HtmlSanitizer.cleanFragment(c.html)));"
                "await new Promise(r => setTimeout(r, 300));"
                "holder.remove();"
                "return {outputs, trap: window.__trap === undefined ? null : window.__trap};");
    EXPECT_EQ(outputs["trap"], nullptr);
    // Outputs are matched to cases by position, which holds because map keeps the order.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        expect_sanitised_as_the_case_says(cases[index], outputs["outputs"][index]);
    }
}

TEST_F(SeoLibraryPages, AnalysisModulesShowASiteAnalysis) {
    // The three pages differ in quality on purpose: one with title, description and headings, one
    // with hardly anything, and one in between. The sorting checks need scores that are not all
    // equal.
    const auto site = temp_.path() / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "index.html")
        << "<html><head><title>静态网站优化指南与实践经验</title><meta name=\"viewport\" "
           "content=\"width=device-width\"><meta name=\"description\" content=\"静态网站优化"
           "的完整指南，包括图片压缩、元数据补全和结构化数据等实用方法，帮助站点获得更好的排名"
           "与更快的加载速度。\"></head><body><h1>静态网站优化</h1><h2>图片</h2>"
           "<p>静态网站优化 静态网站优化 图片压缩 图片压缩</p></body></html>";
    std::ofstream(site / "about.html") << "<html><body><p>关于</p><img src=a.png></body></html>";
    std::ofstream(site / "blog.html")
        << "<html><head><title>博客</title></head><body><h1>博客</h1></body></html>";

    // The modules work from Dashboard.lastResult, so the analysis is stored there first. The three
    // tab containers are created by hand, which lets each module render without the dashboard
    // around it. Dumping the path as JSON escapes any backslashes in it. The first rendering sorts
    // by score downwards, and one click on the score heading turns the order round.
    const json analysis = eval_ok(
        "Dashboard.lastResult = await hostInvoke('start_analysis', {inputDir: " +
        json(site.string()).dump() +
        ", siteUrl: 'https://www.site.test/blog'});"
        "const area = document.getElementById('content-area');"
        "area.innerHTML = '<div id=\"tab-analysis\"></div><div id=\"tab-competitors\"></div>"
        "<div id=\"tab-suggestions\"></div>';"
        "Analysis.render();"
        "const scores = () => [...document.querySelectorAll('#tab-analysis tbody tr')]"
        "  .map(row => parseFloat(row.cells[2].textContent));"
        "const descending = scores();"
        "document.querySelector('#tab-analysis th[data-key=score]').click();"
        "const ascending = scores();"
        "document.querySelector('#tab-analysis [data-action=openDetail][data-path=\"index.html\"]')"
        "  .click();"
        "return {descending, ascending, detail: text('.detail-card')};");
    std::vector<double> descending = analysis["descending"];
    std::vector<double> ascending = analysis["ascending"];
    ASSERT_EQ(descending.size(), 3u);
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend())) << analysis;
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end())) << analysis;
    // If all scores were equal, both sorting checks would pass without any sorting.
    EXPECT_NE(descending.front(), descending.back());
    const std::string detail = analysis["detail"];
    EXPECT_NE(detail.find("页面详情: index.html"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Viewport有"), std::string::npos) << detail;

    // The first suggestion is marked as applied only in memory, and its item must then offer no
    // buttons. mark() is awaited on a pending one, and the same object is read afterwards, which
    // shows that the loaded result is updated along with the database.
    const json suggestions =
        eval_ok("const all = Dashboard.lastResult.suggestions;"
                "all[0].status = 'applied';"
                "Suggestions.render();"
                "const first = document.querySelector('#tab-suggestions .suggestion-item');"
                "const appliedButtons = first.querySelectorAll('button').length;"
                "const pending = all.find(s => s.status === 'pending');"
                "await Suggestions.mark(pending.id, 'ignored');"
                "document.querySelector('#tab-suggestions [data-priority=\"高\"]').click();"
                "const high = [...document.querySelectorAll('#tab-suggestions .suggestion-item')];"
                "return {appliedButtons, pendingId: pending.id, total: all.length,"
                "  highOnly: high.every(item => item.textContent.startsWith('高')),"
                "  status: pending.status};");
    EXPECT_EQ(suggestions["appliedButtons"], 0);
    EXPECT_EQ(suggestions["status"], "ignored");
    EXPECT_TRUE(suggestions["highOnly"].get<bool>());
    EXPECT_EQ(query_text(fmt::format("SELECT status FROM optimization_suggestions WHERE id = {}",
                                     suggestions["pendingId"].get<int64_t>())),
              "ignored");

    // The address has spaces around it and a path; the expected names keep just the host, with a
    // prefix before it and .com after it. The canvas data has four bytes per pixel, so starting at
    // 3 and stepping by 4 reads the alpha values. Of 350 × 350 = 122,500 pixels, more than 1,000
    // must be painted for the chart to count as drawn.
    const json competitors = eval_ok(
        "Competitors.render();"
        "document.getElementById('competitor-url').value = ' https://www.site.test/blog ';"
        "await Competitors.analyze();"
        "const canvas = document.getElementById('radar-chart');"
        "const pixels = canvas.getContext('2d').getImageData(0, 0, 350, 350).data;"
        "let painted = 0; for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) painted++;"
        "return {domains: [...document.querySelectorAll('.competitor-card h4')]"
        "  .map(h => h.textContent), painted};");
    EXPECT_EQ(competitors["domains"],
              json::parse(R"(["competitor1-www.site.test.com", "competitor2-www.site.test.com"])"));
    EXPECT_GT(competitors["painted"].get<int>(), 1000);
    // The dialog record is not cleared during this test, so this covers all three modules.
    EXPECT_TRUE(page().dialogs().empty());
}
