/*
 * Runs a regression stage from hand-over to stored row, with the answer coming from a chat page in
 * a running chromium. Each test scripts the page's streamed answer, passes the worker a hand-over
 * and compares the returned result with the regression_task row. The browser belongs to the
 * fixture, so a run must leave it running with as many pages as before.
 */
#include "automation/chrome_bridge.h"
#include "console/regression_worker.h"
#include "support/chromium.h"
#include "support/fake_chat_site.h"
#include "support/log_capture.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A regression stage on the Chrome path: a running chromium, the loopback chat site
// answering as scripted, and a worker that attaches to the browser for its run.
class RegressionOverChrome : public TempDatabase {
protected:
    // The spaces around the website, and around the keyword in the first test, are deliberate: the
    // expected prompt shows both trimmed.
    webview::RegressionHandOver hand_over(const std::string& keyword) {
        webview::RegressionHandOver hand_over;
        hand_over.args = {{"task_id", 5},       {"batch_id", "b"},
                          {"stage", 4},         {"stage_type", "web_complete_04"},
                          {"keyword", keyword}, {"website", " site.example "},
                          {"ai_client", "豆包"}};
        // With use_cdp set below, the answer is read from the chat page and not from this
        // endpoint.
        hand_over.service = {
            .endpoint = "http://127.0.0.1:9/unused", .token = "tok-secret", .limits = {}};
        hand_over.database = database_;
        hand_over.chrome_port = chromium.port();
        hand_over.use_cdp = true;
        hand_over.bridge.idle_timeout = slow_machine_limit;
        // The values are positional, so they must follow the order of the waits' own fields; the
        // short times keep the test quick.
        hand_over.bridge.waits = {1ms, 1ms, 1ms, 20ms, 1ms, 200};
        // Both addresses are the same page, so the client's name does not decide which answer is
        // read.
        hand_over.sites = {site.url("streamed-fetch"), site.url("streamed-fetch")};
        return hand_over;
    }

    std::string stored() {
        // In SQL, joining with a NULL gives NULL, so the expected text also requires an unused
        // result or error to be stored as an empty string.
        return query_text("SELECT status || '|' || result || '|' || error_msg FROM "
                          "regression_task WHERE task_id = 5 AND stage = 4");
    }

    ChromiumFixture chromium;
    FakeChatSite site;
};

} // namespace

TEST_F(RegressionOverChrome, TheChatSitesJsonIsStoredRewrittenAndTheBrowserKeepsRunning) {
    // The JSON sits inside prose in the first case and in a fenced block in the second. The stored
    // form is written anew, without spaces and with sorted keys, so "content" comes before
    // "success".
    const struct {
        std::string answer;
        std::string result;
    } cases[] = {
        {"检索完成，结论如下：{\"success\": true, \"content\": [\"1.a\", \"2.site.example\"]} "
         "以上。",
         R"({"content":["1.a","2.site.example"],"success":true})"},
        {"结果：\n```json\n{\"content\": [], \"success\": false}\n```\n",
         R"({"content":[],"success":false})"},
    };
    const int pages_before = chromium.page_count();
    for (const auto& each : cases) {
        site.answer_streams_with(each.answer);
        LogCapture log;
        const CommandResult result = webview::run_regression_detect(hand_over(" 网站{}优化 "));
        ASSERT_TRUE(result.ok()) << result;
        // The record_id is copied from the reply, so its value is free, but the key must be
        // present: a missing one would put a null in the expected object and the two would differ.
        EXPECT_EQ(json::parse(result.json_text()),
                  (json{{"record_id", json::parse(result.json_text())["record_id"]},
                        {"result", each.result},
                        {"stage", 4},
                        {"stage_type", "web_complete_04"},
                        {"status", "completed"}}));
        EXPECT_EQ(stored(), "2|" + each.result + "|");
        EXPECT_TRUE(log.contains("[INFO] [regression_cdp] 检测完成: task_id=5, stage=4"));
        // This line is logged for an attached browser too, though only the connection ends; the
        // running check after the loop proves it.
        EXPECT_TRUE(log.contains("[ChromeBridge] 关闭 Chrome"));
    }
    // The prompt reached the page as written, the keyword's braces untouched.
    ASSERT_FALSE(site.submissions().empty());
    EXPECT_EQ(
        site.submissions().back(),
        "请按以下步骤执行搜索分析任务：\n\n1.按网页版方式搜索「网站{}"
        "优化」这几个词汇，并列出参考资料"
        "列表，命名为A\n2.从A中匹配是否有「site.example」，匹配则将该条消息命名为B,索引命名为idx\n"
        "3.flag=idx<3\n4.无论flag是true还是false,有idx，则返回A[{idx-2},{idx+2}]的5条内容\n\n"
        "【输出格式】：{\"success\":flag,\"content\":[\"{idx-2}.xxx\",\"{idx+2}.xx\"]}\n\n"
        "请严格按照上述格式输出JSON，不要包含任何其他文字说明。");
    EXPECT_TRUE(chromium.running());
    EXPECT_EQ(chromium.page_count_reaching(pages_before), pages_before);
}

TEST_F(RegressionOverChrome, AnAnswerWithoutJsonFailsTheRow) {
    site.answer_streams_with("我无法完成这个任务。");
    const CommandResult result = webview::run_regression_detect(hand_over("网站优化"));
    EXPECT_EQ(result, CommandResult::failure(
                          "JSON 解析错误: 提取JSON失败: 无法从AI响应中提取有效JSON，响应前500字符: "
                          "我无法完成这个任务。"));
    // Status 3 marks the failed row, against 2 for a completed one, and the row keeps the same
    // message the caller gets.
    EXPECT_EQ(stored(), "3||" + result.message());
}
