/*
 * Runs whole site analyses against a database file in a temporary folder and checks both results:
 * the JSON report returned and the rows stored. A test writes pages to disk, calls start_analysis
 * through run(), or directly when it needs its own write budget, and reads the tables back as
 * joined text through rows(). Clock and time zone are fixed, so a report can be compared byte for
 * byte. Failures come from pages that are not UTF-8 and from SQLite triggers, and must leave
 * neither task nor rows. Two tests add a reader thread that competes for the database lock while
 * the analysis writes.
 */
#include "analysis/site_analysis.h"

#include "storage/analysis_repositories.h"
#include "support/generated_site.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;
using Rows = std::vector<std::string>;

// 2026-03-01 08:30:05 UTC; the tests run with TZ=UTC, so that is also the local time.
const Clock::time_point report_time = Clock::from_time_t(1772353805);

// The expected numbers below are counted from this text: a title of 8 characters, a description of
// 11, one image with alt text but no width or height, one external and one internal link, and no
// structured data. Changing a word here changes scores, densities and issue texts in the first
// test.
const std::string index_page =
    "<!DOCTYPE html><html><head><title>静态网站优化指南</title>"
    "<meta name=\"description\" content=\"介绍静态网站优化的方法\">"
    "<meta name=\"viewport\" content=\"width=device-width\"></head>"
    "<body><h1>网站优化</h1><p>网站优化让网站更快。</p>"
    "<img src=\"a.png\" alt=\"示意\"><a href=\"https://example.com\">外链</a>"
    "<a href=\"/about.html\">关于</a></body></html>";

// GoogleTest builds a new fixture object for each test, so each starts with its own folder and
// database. That is why tests can expect ids from 1 and need not remove the triggers and tables
// they add.
class SiteAnalysis : public testing::Test {
protected:
    void SetUp() override {
        // The 1 overwrites a TZ that is already set; tzset() then makes the C library take up the
        // new zone before a time is formatted.
        setenv("TZ", "UTC", 1);
        tzset();
        auto opened = db::DbManager::open(temp_ / "seo_analysis.db");
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences an
        // unset database_. The error is streamed only when the check fails, which is the only time
        // error() may be read.
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        database_ = *opened;
    }

    // Runs with the fixed clock and the default write budget. Tests that need a transaction per
    // page call start_analysis themselves with a budget of 0 ms.
    std::expected<std::string, std::string> run(const std::string& input_dir,
                                                unsigned worker_threads = 0) {
        return seo_analyzer::start_analysis(
            *database_, input_dir, "https://a.example",
            {.clock = [] { return report_time; }, .worker_threads = worker_threads});
    }

    // Each row of `sql` as its columns joined with "|" (NULL as "NULL").
    Rows rows(const std::string& sql) {
        // The guard is declared before the statement, so the statement is finalized while the lock
        // is still held. A test must not hold a guard of its own when it calls this.
        auto guard = database_->lock();
        SQLite::Statement query(guard.connection(), sql);
        Rows found;
        while (query.executeStep()) {
            std::string row;
            for (int index = 0; index < query.getColumnCount(); ++index) {
                const SQLite::Column column = query.getColumn(index);
                // Spelling out NULL keeps a missing value apart from an empty string: the page
                // without title and description shows "" for its title but "NULL" for its
                // description.
                row += (index == 0 ? "" : "|") + (column.isNull() ? "NULL" : column.getString());
            }
            found.push_back(row);
        }
        return found;
    }

    // Runs SQL that returns no rows, here to create and drop the triggers and tables that provoke
    // failures.
    void execute(const std::string& sql) {
        auto guard = database_->lock();
        guard->exec(sql);
    }

    std::string folder(const std::string& name) const { return (temp_ / name).string(); }

    // Declared before database_ and so destroyed after it: the fixture gives up its hold on the
    // database before the folder with the file goes.
    TempDir temp_;
    std::shared_ptr<db::DbManager> database_;
};

// Follows one good and one poor page through report and tables. The total score is the average of
// the two pages, (60.0 + 34.0) / 2 = 47.0.
TEST_F(SiteAnalysis, WritesRowsAndReportsTheSite) {
    write_file(temp_ / "site" / "index.html", index_page);
    write_file(temp_ / "site" / "blog" / "post.html", "<p>hello</p>");

    const auto report = run(folder("site"));
    ASSERT_TRUE(report.has_value()) << report.error();
    // "网站" occurs 4 times: once in the title, once in the heading and twice in the paragraph; the
    // description only sets in_meta_description. With a word count of 26 its density is 4 / 26 =
    // 15.38 %, and 3 / 26 gives 11.54 %. Each issue yields one suggestion, numbered on across
    // pages (4 + 6 = 10), with error, warning and info turned into the priorities 高, 中 and 低.
    const std::string expected =
        R"({"analyzed_at":"2026-03-01 08:30:05","keywords":[{"density":15.38,)"
        R"("frequency":4,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"网站","page_path":"index.html"},)"
        R"({"density":11.54,"frequency":3,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"站优","page_path":"index.html"},)"
        R"({"density":11.54,"frequency":3,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"优化","page_path":"index.html"},)"
        R"({"density":11.54,"frequency":3,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"网站优","page_path":"index.html"},)"
        R"({"density":11.54,"frequency":3,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"站优化","page_path":"index.html"},)"
        R"({"density":11.54,"frequency":3,"in_h1":true,"in_meta_description":true,)"
        R"("in_title":true,"keyword":"网站优化","page_path":"index.html"}],)"
        R"("page_count":2,"page_reports":[{"has_structured_data":false,)"
        R"("has_viewport":true,"headings":{"h1_count":1,"h1_texts":["网站优化"],)"
        R"("h2_count":0,"h3_count":0},"images":{"large_images":0,)"
        R"("no_alt":0,"no_width_height":1,"total":1},"issues":[{"category":"title",)"
        R"("description":"标题过短（8字符），建议15-35字符","location":"index.html",)"
        R"("severity":"warning"},{"category":"meta","description":"meta description过短（11字符)"
        R"(），建议70-155字符","location":"index.html","severity":"info"},)"
        R"({"category":"structure","description":"缺少结构化数据（建议添加JSON-LD）",)"
        R"("location":"index.html","severity":"info"},{"category":"content",)"
        R"("description":"页面内容过少（26字），建议300字以上",)"
        R"("location":"index.html","severity":"warning"}],"link_count":{"external":1,)"
        R"("internal":1},"meta_desc_length":11,"meta_desc_quality":"描述过短（不足50字符）",)"
        R"("meta_description":"介绍静态网站优化的方法","page_path":"index.html",)"
        R"("page_title":"静态网站优化指南","score":60.0,"title_length":8,)"
        R"("title_quality":"标题过短","word_count":26},{"has_structured_data":false,)"
        R"("has_viewport":false,"headings":{"h1_count":0,"h1_texts":[],)"
        R"("h2_count":0,"h3_count":0},"images":{"large_images":0,)"
        R"("no_alt":0,"no_width_height":0,"total":0},"issues":[{"category":"title",)"
        R"("description":"缺少页面标题","location":"blog/post.html",)"
        R"("severity":"error"},{"category":"meta","description":"缺少meta description标签",)"
        R"("location":"blog/post.html","severity":"warning"},{"category":"structure",)"
        R"("description":"缺少H1标签","location":"blog/post.html",)"
        R"("severity":"error"},{"category":"structure","description":"缺少结构化数据（建议添加J)"
        R"(SON-LD）","location":"blog/post.html","severity":"info"},)"
        R"({"category":"meta","description":"缺少viewport meta标签，移动端显示可能不佳",)"
        R"("location":"blog/post.html","severity":"warning"},{"category":"content",)"
        R"("description":"页面内容过少（5字），建议300字以上",)"
        R"("location":"blog/post.html","severity":"warning"}],)"
        R"("link_count":{"external":0,"internal":0},"meta_desc_length":0,)"
        R"("meta_desc_quality":"缺少meta description","meta_description":null,)"
        R"("page_path":"blog/post.html","page_title":"","score":34.0,)"
        R"("title_length":0,"title_quality":"缺少标题；标题内容过少",)"
        R"("word_count":5}],"score_breakdown":{},"suggestions":[{"category":"title",)"
        R"("id":1,"page_path":"index.html","priority":"中","status":"pending",)"
        R"("suggestion":"标题过短（8字符），建议15-35字符"},{"category":"meta",)"
        R"("id":2,"page_path":"index.html","priority":"低","status":"pending",)"
        R"("suggestion":"meta description过短（11字符），建议70-155字符"},)"
        R"({"category":"structure","id":3,"page_path":"index.html",)"
        R"("priority":"低","status":"pending","suggestion":"缺少结构化数据（建议添加JSON-LD）"},)"
        R"({"category":"content","id":4,"page_path":"index.html",)"
        R"("priority":"中","status":"pending","suggestion":"页面内容过少（26字），建议300字以上)"
        R"("},{"category":"title","id":5,"page_path":"blog/post.html",)"
        R"("priority":"高","status":"pending","suggestion":"缺少页面标题"},)"
        R"({"category":"meta","id":6,"page_path":"blog/post.html",)"
        R"("priority":"中","status":"pending","suggestion":"缺少meta description标签"},)"
        R"({"category":"structure","id":7,"page_path":"blog/post.html",)"
        R"("priority":"高","status":"pending","suggestion":"缺少H1标签"},)"
        R"({"category":"structure","id":8,"page_path":"blog/post.html",)"
        R"("priority":"低","status":"pending","suggestion":"缺少结构化数据（建议添加JSON-LD）"},)"
        R"({"category":"meta","id":9,"page_path":"blog/post.html",)"
        R"("priority":"中","status":"pending","suggestion":"缺少viewport meta标签，移动端显示可)"
        R"(能不佳"},{"category":"content","id":10,"page_path":"blog/post.html",)"
        R"("priority":"中","status":"pending","suggestion":"页面内容过少（5字），建议300字以上")"
        R"(}],"task_id":1,"total_score":47.0})";
    EXPECT_EQ(*report, expected);
    // Parsing into nlohmann::json sorts the keys, so a report with keys in another order or with
    // extra spaces would not survive the round trip unchanged.
    EXPECT_EQ(nlohmann::json::parse(*report).dump(), *report); // canonical: sorted, compact

    EXPECT_EQ(rows("SELECT input_dir, site_url, total_score, page_count, status "
                   "FROM analysis_tasks"),
              Rows{folder("site") + "|https://a.example|47.0|2|completed"});
    // Flags are stored as 1 and 0, and suggestions_json stays NULL because suggestions have a
    // table of their own. Ordering by id shows that the pages were inserted in report order,
    // index.html first.
    EXPECT_EQ(rows("SELECT task_id, page_path, page_title, score, title_length, title_quality, "
                   "meta_desc, meta_desc_length, meta_desc_quality, h1_count, h2_count, img_total, "
                   "img_no_alt, has_viewport, has_structured_data, word_count, internal_links, "
                   "external_links, suggestions_json FROM page_analysis ORDER BY id"),
              (Rows{"1|index.html|静态网站优化指南|60.0|8|标题过短|介绍静态网站优化的方法|11|"
                    "描述过短（不足50字符）|1|0|1|0|1|0|26|1|1|NULL",
                    "1|blog/post.html||34.0|0|缺少标题；标题内容过少|NULL|0|缺少meta description|"
                    "0|0|0|0|0|0|5|0|0|NULL"}));
    // The stored issues are the report's, but each object keeps severity first and location last
    // instead of the report's sorted keys.
    EXPECT_EQ(rows("SELECT issues_json FROM page_analysis WHERE page_path = 'index.html'"),
              Rows{R"([{"severity":"warning","category":"title","description":)"
                   R"("标题过短（8字符），建议15-35字符","location":"index.html"},)"
                   R"({"severity":"info","category":"meta","description":)"
                   R"("meta description过短（11字符），建议70-155字符","location":"index.html"},)"
                   R"({"severity":"info","category":"structure","description":)"
                   R"("缺少结构化数据（建议添加JSON-LD）","location":"index.html"},)"
                   R"({"severity":"warning","category":"content","description":)"
                   R"("页面内容过少（26字），建议300字以上","location":"index.html"}])"});
    EXPECT_EQ(rows("SELECT task_id, page_path, keyword, frequency, density, in_title, in_h1, "
                   "in_meta_desc FROM keyword_analysis ORDER BY id LIMIT 2"),
              (Rows{"1|index.html|网站|4|15.38|1|1|1", "1|index.html|站优|3|11.54|1|1|1"}));
    // All six belong to index.html; "hello" on the other page gives no keyword row.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM keyword_analysis"), Rows{"6"});
    // The ids in the report are the rows' own ids.
    EXPECT_EQ(rows("SELECT id, task_id, priority, category, suggestion, page_path, status "
                   "FROM optimization_suggestions WHERE id IN (1, 10) ORDER BY id"),
              (Rows{"1|1|中|title|标题过短（8字符），建议15-35字符|index.html|pending",
                    "10|1|中|content|页面内容过少（5字），建议300字以上|blog/post.html|pending"}));
}

// Having nothing to analyse is a success: an empty folder, one without HTML, a missing one and an
// empty path each end in a completed task with zero pages.
TEST_F(SiteAnalysis, FolderWithoutPagesCompletesWithAnEmptyReport) {
    std::filesystem::create_directories(temp_ / "empty");
    write_file(temp_ / "images" / "logo.png", "png");
    for (const std::string& input_dir :
         {folder("empty"), folder("images"), folder("missing"), std::string()}) {
        const auto report = run(input_dir);
        ASSERT_TRUE(report.has_value()) << report.error();
        const auto parsed = nlohmann::json::parse(*report);
        EXPECT_EQ(parsed["page_count"], 0) << input_dir;
        // Comparing the dumped text tells the floating-point 0.0 from an integer 0, which a
        // numeric comparison would accept. It also shows that the average over zero pages is
        // defined as 0.0.
        EXPECT_EQ(parsed["total_score"].dump(), "0.0") << input_dir;
        EXPECT_TRUE(parsed["page_reports"].empty() && parsed["keywords"].empty() &&
                    parsed["suggestions"].empty())
            << input_dir;
        EXPECT_EQ(parsed["score_breakdown"].dump(), "{}") << input_dir;
    }
    // The four runs stored four tasks; DISTINCT folds them into one row only if they all agree.
    EXPECT_EQ(rows("SELECT DISTINCT status, total_score, page_count FROM analysis_tasks"),
              Rows{"completed|0.0|0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{"0"});
}

TEST_F(SiteAnalysis, TotalScoreIsTheAverageRoundedToOneDecimal) {
    write_file(temp_ / "site" / "a.html", "");             // 30
    write_file(temp_ / "site" / "b.html", "");             // 30
    write_file(temp_ / "site" / "c.html", "<p>hello</p>"); // 34
    const auto report = run(folder("site"));
    ASSERT_TRUE(report.has_value()) << report.error();
    // 94 / 3 = 31.33…, so the report must carry 31.3, and the task row below must hold the same
    // rounded value rather than the full average.
    EXPECT_EQ(nlohmann::json::parse(*report)["total_score"].dump(), "31.3");
    EXPECT_EQ(rows("SELECT total_score, page_count FROM analysis_tasks"), Rows{"31.3|3"});
}

// One unreadable page fails the whole run, even though index.html, which comes first in page
// order, is good. The message names the page by its path relative to the site.
TEST_F(SiteAnalysis, PageThatIsNotUtf8FailsTheRunAndLeavesNoTask) {
    write_file(temp_ / "site" / "index.html", index_page);
    write_file(temp_ / "site" / "gbk.html", "<title>\xCD\xF8\xD5\xBE</title>");
    const auto failed = run(folder("site"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "读取文件失败: gbk.html: 文件内容不是有效的 UTF-8 文本");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM analysis_tasks"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{"0"});

    // With the bad page gone the same folder succeeds, and the single task row shows that the
    // failed run left nothing to clear up.
    std::filesystem::remove(temp_ / "site" / "gbk.html");
    ASSERT_TRUE(run(folder("site")).has_value());
    EXPECT_EQ(rows("SELECT status FROM analysis_tasks"), Rows{"completed"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{"1"});
}

// The rows are written a page per transaction here, and the third page's write fails: the
// two pages stored before it go too, with the task.
TEST_F(SiteAnalysis, AFailingRowWriteLeavesNeitherTaskNorRows) {
    write_file(temp_ / "site" / "index.html", index_page);
    write_file(temp_ / "site" / "a.html", index_page);
    write_file(temp_ / "site" / "z.html", index_page);
    // The first part of each message names the step that failed, the last part is the text raised
    // by the trigger. Together the three cases fail each kind of row a page can have.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"page_analysis", "保存页面分析失败: 数据库错误: 写入被拒绝"},
        {"keyword_analysis", "保存关键词失败: 数据库错误: 写入被拒绝"},
        {"optimization_suggestions", "保存建议失败: 数据库错误: 写入被拒绝"},
    };
    for (const auto& [table, message] : cases) {
        // z.html is last in page order, after index.html and a.html, so their rows are accepted
        // first. RAISE(ABORT) undoes only the refused statement; rows already committed have to be
        // removed by the analysis itself.
        execute("CREATE TRIGGER refuse BEFORE INSERT ON " + table +
                " WHEN NEW.page_path = 'z.html' BEGIN SELECT RAISE(ABORT, '写入被拒绝'); END");
        // A budget of zero makes each page its own transaction, so a plain rollback of the last
        // one would not be enough to empty the tables.
        const auto failed =
            seo_analyzer::start_analysis(*database_, folder("site"), "https://a.example",
                                         {.clock = [] { return report_time; },
                                          .worker_threads = 0,
                                          .write_budget = std::chrono::milliseconds(0)});
        ASSERT_FALSE(failed.has_value()) << table;
        EXPECT_EQ(failed.error(), message);
        EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM analysis_tasks), "
                       "(SELECT COUNT(*) FROM page_analysis), "
                       "(SELECT COUNT(*) FROM keyword_analysis), "
                       "(SELECT COUNT(*) FROM optimization_suggestions)"),
                  Rows{"0|0|0|0"})
            << table;
        // The next case creates a trigger of the same name, which fails while this one exists.
        execute("DROP TRIGGER refuse");
    }
}

// Written a page per transaction, the task is seen by nobody who reads between them, and
// seen with all its rows once the last one is committed.
TEST_F(SiteAnalysis, TheTaskIsSeenOnlyWithItsLastRows) {
    for (int page = 0; page < 40; ++page) {
        write_file(temp_ / "site" / ("p" + std::to_string(page) + ".html"), index_page);
    }
    std::atomic<bool> done{false};
    // Plain ints are enough for both counters: only the reader writes them, and the main thread
    // looks at them after join().
    int between = 0;
    int listed_between = 0;
    std::thread reader([&] {
        while (!done) {
            // Listing and count are read under one lock, so they describe the same moment. The
            // guard ends with each pass of the loop, which gives the writer its turn.
            auto guard = database_->lock();
            const auto listed = db::repositories::list_analysis_tasks(guard.connection(), 50, 0);
            SQLite::Statement pages(guard.connection(), "SELECT COUNT(*) FROM page_analysis");
            pages.executeStep();
            const int stored = pages.getColumn(0).getInt();
            // From 1 to 39 pages means some transactions are committed and others are still to
            // come, the only state in which a task shown too early could be caught.
            if (stored > 0 && stored < 40) {
                ++between;
                listed_between += listed && !listed->empty() ? 1 : 0;
            }
        }
    });
    const auto report =
        seo_analyzer::start_analysis(*database_, folder("site"), "https://a.example",
                                     {.clock = [] { return report_time; },
                                      .worker_threads = 0,
                                      .write_budget = std::chrono::milliseconds(0)});
    // Stop and join come before the first ASSERT: a failed one returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    done = true;
    reader.join();
    ASSERT_TRUE(report.has_value()) << report.error();
    // Without this check the next one could pass for nothing: if the reader never saw a
    // half-written site, listed_between would be 0 whatever the analysis did.
    EXPECT_GT(between, 0) << "nobody got the database between the transactions";
    EXPECT_EQ(listed_between, 0) << "the task was listed before its last rows";
    EXPECT_EQ(rows("SELECT id, status, page_count FROM analysis_tasks"), Rows{"1|completed|40"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{"40"});
}

// With the program's own write budget, a site whose rows take far longer than it to store is
// written in many transactions: a reader gets the database between them, not only before the
// first or after the last.
TEST_F(SiteAnalysis, ALongWriteLetsOthersInBetweenItsTransactions) {
    // Large enough, with some 50,000 keyword rows, that storing takes many times the default
    // budget.
    constexpr int pages = 1000; // 50 keyword rows each
    write_generated_site(temp_ / "site", pages);
    std::atomic<bool> done{false};
    int between = 0;
    std::thread reader([&] {
        while (!done) {
            auto guard = database_->lock();
            SQLite::Statement stored(guard.connection(), "SELECT COUNT(*) FROM page_analysis");
            stored.executeStep();
            const int count = stored.getColumn(0).getInt();
            between += count > 0 && count < pages ? 1 : 0;
        }
    });
    // run() leaves write_budget unset, so this measures the default and not the
    // page-per-transaction setting of the tests above.
    const auto report = run(folder("site"));
    done = true;
    reader.join();
    ASSERT_TRUE(report.has_value()) << report.error();
    // A single transaction held under the lock would show the reader 0 or 1000 pages and nothing
    // in between, leaving the counter at 0.
    EXPECT_GT(between, 1) << "the rows were stored in one transaction";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{std::to_string(pages)});
}

// The folder is missing, which is no error by itself, so the refused task row is the only thing
// that can fail here.
TEST_F(SiteAnalysis, TaskThatCannotBeCreatedLeavesNothing) {
    execute("CREATE TRIGGER refuse BEFORE INSERT ON analysis_tasks "
            "BEGIN SELECT RAISE(ABORT, '写入被拒绝'); END");
    const auto failed = run(folder("missing"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "创建任务失败: 数据库错误: 写入被拒绝");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM analysis_tasks"), Rows{"0"});
    execute("DROP TRIGGER refuse");
    // The same call succeeds once the trigger is gone, so the failed attempt did not leave the
    // connection stuck in a transaction.
    EXPECT_TRUE(run(folder("missing")).has_value());
}

// A deferred foreign key is checked only at COMMIT, so the commit itself fails. The run's
// rows go, and the connection is left out of the transaction for the next user.
TEST_F(SiteAnalysis, AFailedCommitRollsBackAndLeavesTheConnectionUsable) {
    write_file(temp_ / "site" / "index.html", index_page);
    execute("CREATE TABLE trap (task INTEGER REFERENCES analysis_tasks(id) "
            "DEFERRABLE INITIALLY DEFERRED)");
    // Completing the task updates its row, which fires this trigger. No task has the id -1, but
    // the deferred key lets the insert pass and refuses the COMMIT instead. SQLite keeps the
    // transaction open after such a refusal, so the analysis has to roll back explicitly.
    execute("CREATE TRIGGER spring AFTER UPDATE ON analysis_tasks "
            "BEGIN INSERT INTO trap VALUES (-1); END");
    const auto failed = run(folder("site"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "更新任务状态失败: 数据库错误: FOREIGN KEY constraint failed");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM analysis_tasks"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM page_analysis"), Rows{"0"});

    // The trap table can stay: its row went with the rollback, and without the trigger nothing
    // adds another.
    execute("DROP TRIGGER spring");
    const auto again = run(folder("site"));
    EXPECT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(rows("SELECT status FROM analysis_tasks"), Rows{"completed"});
}

// Pages may be finished in any order by several threads, but the report, and the choice of which
// error to return, must follow page order.
TEST_F(SiteAnalysis, WorkerThreadsKeepPageOrderAndTheFirstFailure) {
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string name(1, letter);
        // Each page gets a different title, heading and length, from 0 to 25 * 7 = 175 filler
        // letters, so results attached to the wrong page would show up in the comparison.
        write_file(temp_ / "site" / (name + ".html"),
                   "<title>页面" + name + "</title><h1>网站优化" + name + "</h1><p>" +
                       std::string(static_cast<std::size_t>(letter - 'a') * 7, 'x') +
                       "网站优化网站优化</p>");
    }
    const auto one = run(folder("site"), 1);
    const auto four = run(folder("site"), 4);
    ASSERT_TRUE(one.has_value() && four.has_value());
    const auto first = nlohmann::json::parse(*one);
    const auto second = nlohmann::json::parse(*four);
    // Parts are compared instead of whole reports because both runs store into the same database,
    // and the task and suggestion ids in a report are those of its rows.
    EXPECT_EQ(first["page_reports"], second["page_reports"]);
    EXPECT_EQ(first["keywords"], second["keywords"]);
    EXPECT_EQ(first["total_score"], second["total_score"]);
    EXPECT_EQ(first["page_reports"][0]["page_path"], "a.html");
    EXPECT_EQ(first["page_reports"][25]["page_path"], "z.html");

    // t.html is spoiled first and m.html second, but m.html comes first in page order. Its error
    // must be returned even if another thread meets t.html earlier.
    write_file(temp_ / "site" / "t.html", "\xFF");
    write_file(temp_ / "site" / "m.html", "\xFF");
    const auto failed = run(folder("site"), 4);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "读取文件失败: m.html: 文件内容不是有效的 UTF-8 文本");
}

} // namespace
