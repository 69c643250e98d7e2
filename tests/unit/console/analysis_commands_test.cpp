/*
 * Runs console commands by name with JSON arguments against a test database, and checks both the
 * replies and the rows they leave behind. Tests insert rows directly with exec(), call run(), then
 * look at the parsed reply through reply_of() or at the tables through query_text(). Expected ids
 * such as suggestion 2 follow from the order of insertion in add_report_task(), so reordering its
 * rows changes what the tests must expect.
 */
#include "console/analysis_commands.h"
#include "support/console_database.h"

#include <fmt/format.h>

namespace {

using nlohmann::json;

class AnalysisCommands : public ConsoleDatabase {
protected:
    // A task with two pages, two keywords and three suggestions.
    int64_t add_report_task() {
        exec("INSERT INTO analysis_tasks (id, input_dir, site_url, total_score, page_count) "
             "VALUES (7, '/site', 'https://a.test', 71.5, 2)");
        // Scores go in as 55.5, 90 and 10, while the report lists the highest first, so a reply in
        // insertion order would fail. The rows also cover three forms of issues_json: NULL, a JSON
        // array and text that does not parse.
        exec("INSERT INTO page_analysis (task_id, page_path, page_title, score, h1_count, "
             "h2_count, img_total, img_no_alt, has_viewport, has_structured_data, word_count, "
             "issues_json) VALUES "
             "(7, 'a.html', NULL, 55.5, 1, 2, 3, 1, 1, 0, 120, NULL), "
             "(7, 'index.html', '首页', 90, 1, 0, 0, 0, 0, 1, 300, "
             "'[{\"severity\":\"warning\",\"description\":\"短\"}]'), "
             "(7, 'b.html', 'B', 10, 0, 0, 0, 0, 0, 0, 0, 'not json')");
        // The less frequent keyword goes in first and gets id 1, yet the report has to list it
        // second.
        exec("INSERT INTO keyword_analysis (task_id, page_path, keyword, frequency, density, "
             "in_title, in_h1, in_meta_desc) VALUES (7, 'index.html', '优化', 3, 1.25, 1, 0, 1), "
             "(7, 'index.html', '网站', 9, 2.5, 0, 1, 0)");
        // Inserted as low, high, medium and reported as high, medium, low. Sorting the priority
        // words as text would give 中, 低, 高 or the reverse, neither of which is the expected order,
        // so the report needs a ranking of its own. The status is left out here and is reported as
        // "pending".
        exec("INSERT INTO optimization_suggestions (task_id, priority, category, suggestion, "
             "page_path) VALUES (7, '低', 'meta', '低建议', NULL), "
             "(7, '高', 'image', '高建议', 'index.html'), (7, '中', 'link', '中建议', NULL)");
        return 7;
    }
};

TEST_F(AnalysisCommands, TaskListAnswersTheFiftyNewestWithoutStatus) {
    // Seconds 00 to 59 give each row its own time, and the padding to two digits keeps text order
    // equal to time order. Newest first, a limit of 50 leaves /site59 down to /site10.
    for (int second = 0; second < 60; ++second) {
        exec(fmt::format("INSERT INTO analysis_tasks (input_dir, created_at) VALUES "
                         "('/site{}', '2026-01-01 00:00:{:02}')",
                         second, second));
    }
    const json tasks = reply_of(run("get_task_list", {}));
    ASSERT_EQ(tasks.size(), 50u);
    EXPECT_EQ(tasks.front()["input_dir"], "/site59");
    EXPECT_EQ(tasks.back()["input_dir"], "/site10");
    for (const auto& task : tasks) {
        EXPECT_FALSE(task.contains("status"));
    }
    // Compared as text because parsed JSON would hide the order of the fields and treat 0.0 and 0
    // as equal. Columns the insert left out appear as an empty string or zero.
    const std::string text = run("get_task_list", {}).json_text();
    EXPECT_TRUE(text.starts_with(R"([{"id":60,"input_dir":"/site59","site_url":"","total_score":)"
                                 R"(0.0,"page_count":0,"created_at":"2026-01-01 00:00:59"})"))
        << text;
}

TEST_F(AnalysisCommands, TaskReportReopensPagesKeywordsAndSuggestions) {
    add_report_task();
    const json report = reply_of(run("get_task_report", {{"taskId", 7}}));
    EXPECT_EQ(report["task_id"], 7);
    const json& pages = report["page_reports"];
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["page_path"], "index.html");
    EXPECT_EQ(pages[0]["issues"], json::parse(R"([{"severity":"warning","description":"短"}])"));
    EXPECT_EQ(pages[0]["has_structured_data"], true);
    // Flags stored as 0 and 1 come back as booleans. A NULL title stays null, but NULL issues
    // become an empty array.
    EXPECT_EQ(pages[1], json::parse(R"({"page_path":"a.html","page_title":null,"score":55.5,
        "headings":{"h1_count":1,"h2_count":2},"images":{"total":3,"no_alt":1},
        "has_viewport":true,"has_structured_data":false,"word_count":120,"issues":[]})"));
    // Issues that cannot be parsed give null, which keeps them apart from a page with no issues
    // stored.
    EXPECT_TRUE(pages[2]["issues"].is_null());

    ASSERT_EQ(report["keywords"].size(), 2u);
    EXPECT_EQ(report["keywords"][0]["keyword"], "网站");
    EXPECT_EQ(report["keywords"][1], json::parse(R"({"id":1,"task_id":7,"page_path":"index.html",
        "keyword":"优化","frequency":3,"density":1.25,"in_title":true,"in_h1":false,
        "in_meta_desc":true})"));

    ASSERT_EQ(report["suggestions"].size(), 3u);
    EXPECT_EQ(report["suggestions"][0]["suggestion"], "高建议");
    EXPECT_EQ(report["suggestions"][1]["suggestion"], "中建议");
    EXPECT_EQ(report["suggestions"][2], json::parse(R"({"id":1,"task_id":7,"priority":"低",
        "category":"meta","suggestion":"低建议","page_path":null,"status":"pending"})"));
}

TEST_F(AnalysisCommands, TaskReportOfAMissingOrEmptyTask) {
    // A task that exists but has no results yet gets three empty lists, not the error for a
    // missing task.
    exec("INSERT INTO analysis_tasks (id, input_dir, status) VALUES (5, '/stopped', 'running')");
    const json empty = reply_of(run("get_task_report", {{"taskId", 5}}));
    EXPECT_EQ(empty, json::parse(R"({"task_id":5,"page_reports":[],"keywords":[],
                                     "suggestions":[]})"));
    // A numeric string is no integer: the command looks for task 0.
    for (const json& args : {json{{"taskId", "5"}}, json{{"taskId", 6}}, json::array()}) {
        const CommandResult result = run("get_task_report", args);
        EXPECT_EQ(result, CommandResult::failure("任务不存在")) << args;
    }
    // The same task was read without trouble above, so the text in the score column is what fails.
    // One unreadable page fails the whole report instead of being left out of it.
    exec("INSERT INTO page_analysis (task_id, page_path, score) VALUES (5, 'p.html', 'high')");
    const CommandResult bad_page = run("get_task_report", {{"taskId", 5}});
    EXPECT_TRUE(bad_page.message().starts_with("获取页面分析失败: 数据库错误: ")) << bad_page;
}

TEST_F(AnalysisCommands, DeletingATaskTakesItsRowsAlong) {
    add_report_task();
    // add_report_task() fills four of the five tables checked below; this row fills the fifth, so
    // each count of 0 shows a deletion.
    exec("INSERT INTO competitor_analysis (task_id, competitor_url) VALUES (7, 'c.test')");
    EXPECT_EQ(run("delete_task", {{"taskId", 7}}), CommandResult::empty());
    for (const char* table : {"analysis_tasks", "page_analysis", "keyword_analysis",
                              "optimization_suggestions", "competitor_analysis"}) {
        EXPECT_EQ(query_text(fmt::format("SELECT COUNT(*) FROM {}", table)), "0") << table;
    }
    // Deleting a task that does not exist counts as success.
    EXPECT_EQ(run("delete_task", {{"taskId", 99}}), CommandResult::empty());
}

TEST_F(AnalysisCommands, SuggestionStatusIsSetAndDefaultsToPending) {
    add_report_task();
    EXPECT_EQ(run("update_suggestion_status", {{"suggestionId", 2}, {"status", "applied"}}),
              CommandResult::empty());
    EXPECT_EQ(query_text("SELECT status FROM optimization_suggestions WHERE id = 2"), "applied");
    // A status that is not a string is treated like a missing one, so the stored "applied" is
    // overwritten with "pending".
    EXPECT_EQ(run("update_suggestion_status", {{"suggestionId", 2}, {"status", 1}}),
              CommandResult::empty());
    EXPECT_EQ(query_text("SELECT status FROM optimization_suggestions WHERE id = 2"), "pending");
    // An unknown id is no error either, even with the status missing.
    EXPECT_EQ(run("update_suggestion_status", {{"suggestionId", 404}}), CommandResult::empty());
}

TEST_F(AnalysisCommands, CompetitorDomainsEmbedTheSiteHostAlone) {
    const struct {
        json args;
        std::string first_domain;
    } cases[] = {
        {{{"siteUrl", "https://host.test/blog/post"}}, "competitor1-host.test.com"},
        {{{"siteUrl", "http://host.test:8080/"}}, "competitor1-host.test:8080.com"},
        {{{"siteUrl", "host.test/a"}}, "competitor1-host.test.com"},
        {{{"siteUrl", ""}}, "competitor1-.com"},
        {json::object(), "competitor1-.com"},
    };
    for (const auto& each : cases) {
        const json reply = reply_of(run("analyze_competitors", each.args));
        ASSERT_EQ(reply["competitors"].size(), 2u) << each.args;
        EXPECT_EQ(reply["competitors"][0]["domain"], each.first_domain) << each.args;
        // "competitor2-" is 12 characters long, so only the prefix of the second domain is
        // compared.
        EXPECT_EQ(reply["competitors"][1]["domain"].get<std::string>().substr(0, 12),
                  "competitor2-");
    }
    EXPECT_EQ(run("get_db_path", {}), CommandResult::success(R"({"path":"seo_analysis.db"})"));
}

} // namespace
