/*
 * Runs commands of the default table against a database file and a one-page site in a temporary
 * folder. A command may answer at once or later from a worker, and call() turns both into one
 * optional result, empty after 60 seconds of silence. The tests then inspect the answer's JSON or
 * the database file itself.
 */
#include "console/command_table.h"
#include "storage/db_manager.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace {

// One call of the main table on a real database file.
class CommandTableTest : public ::testing::Test {
protected:
    CommandTableTest() {
        context_.database = std::move(*db::DbManager::open(temp_ / "table.db"));
        std::filesystem::create_directories(temp_ / "site");
        std::ofstream(temp_ / "site" / "index.html")
            << "<html><head><title>首页标题</title></head><body><h1>站点</h1>"
               "<p>静态网站优化 静态网站优化</p></body></html>";
    }

    // The answer, given now or later from a worker.
    std::optional<CommandResult> call(std::string_view cmd, const nlohmann::json& args) {
        // Shared, since the callback must be copyable and a late worker may still call it after
        // call() has given up waiting.
        auto later = std::make_shared<std::promise<CommandResult>>();
        const webview::CommandCall command{
            cmd, args, context_, [later](CommandResult result) { later->set_value(result); }};
        // A result here is the whole answer; the promise is waited on only when the handler
        // returns none.
        if (auto now = webview::handle_command(table_, command)) {
            return now;
        }
        auto answer = later->get_future();
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return std::nullopt;
        }
        return answer.get();
    }

    // Declared first so that it is destroyed last: the database in the context closes before its
    // folder goes.
    TempDir temp_;
    webview::IpcContext context_;
    webview::CommandTable table_ = webview::default_command_table();
};

} // namespace

TEST_F(CommandTableTest, SiteAnalysisWritesItsTaskIntoTheDatabase) {
    const auto result = call("start_analysis", {{"inputDir", (temp_ / "site").string()},
                                                {"siteUrl", "https://example.com"}});
    ASSERT_TRUE(result && result->ok()) << *result;
    const auto report = nlohmann::json::parse(result->json_text());
    EXPECT_TRUE(report.is_object());
    // A second connection sees only committed rows, so the count shows that the task really
    // reached the file.
    SQLite::Database file((temp_ / "table.db").string());
    EXPECT_EQ(file.execAndGet("SELECT COUNT(*) FROM analysis_tasks").getInt(), 1);
}

TEST_F(CommandTableTest, ScanAndCompetitorsAnswerFromTheirEngines) {
    const auto scan = call("scan_site", {{"inputDir", (temp_ / "site").string()}});
    ASSERT_TRUE(scan && scan->ok()) << *scan;
    EXPECT_NE(scan->json_text().find("index.html"), std::string::npos);

    const auto competitors = call("analyze_competitors", {{"siteUrl", "https://例子.cn"}});
    ASSERT_TRUE(competitors && competitors->ok());
    EXPECT_NE(competitors->json_text().find("competitor1-例子.cn.com"), std::string::npos);
}

TEST_F(CommandTableTest, WrongArgumentTypesReadAsEmpty) {
    // The folder reads as "" for a number, an array of args or no args at all.
    const auto empty_folder = call("scan_site", {{"inputDir", ""}});
    for (const nlohmann::json& args :
         {nlohmann::json{{"inputDir", 12}}, nlohmann::json::array({"x"}), nlohmann::json()}) {
        // Compares whole results, so the message has to match as well as the success or failure.
        EXPECT_EQ(call("scan_site", args), empty_folder) << args.dump();
    }
}
