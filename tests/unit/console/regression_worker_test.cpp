/*
 * Sends regression_detect through the page-message handler and checks how one stage is run, stored
 * and answered. The stage_args helper builds the arguments, detect sends them and waits for the
 * reply, and row reads the stage's stored state, so a test can hold the reply against the
 * database. Answers come from a fake text service inside the fixture, and database failures are
 * provoked with triggers. The failure tests insist that a stage that got its row also ends with
 * that row marked failed and carrying the same message as the reply.
 */
#include "channel_fixture.h"
#include "console/regression_worker.h"
#include "settings/http_client.h"
#include "support/fake_text_service.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// regression_detect through the page-message handler against a fake text service.
class RegressionWorker : public ChannelFixture {
protected:
    // The base fixture is set up first because its context and host setup are changed here.
    // use_host_setup comes last, once all the limits are filled in.
    void SetUp() override {
        ChannelFixture::SetUp();
        context_.text_service_url = service_.url();
        host_setup_.text_service_limits = {.connect = 5s, .total = 5s};
        host_setup_.chrome.bridge.discovery_timeout = 2s;
        use_host_setup();
    }

    // Ids count up from 1 and one reply is expected per message, so the number of scripts must
    // equal the id. If it does not, a failure is returned instead of reading an earlier message's
    // reply.
    CommandResult detect(const json& args) {
        const std::uint64_t id = ++last_id_;
        send(id, "regression_detect", args);
        const auto scripts = replies(id);
        return scripts.size() == id ? result_of(id, scripts.back())
                                    : CommandResult::failure("<no reply>");
    }

    // status|result|error_msg of the task's row of one stage.
    std::string row(int stage) {
        // Reads task 7, the one stage_args uses. A passed stage looks like "2|body|" and a failed
        // one like "3||message".
        return query_text("SELECT status || '|' || result || '|' || error_msg FROM "
                          "regression_task WHERE task_id = 7 AND stage = " +
                          std::to_string(stage));
    }

    // The blanks around the keyword and the website are deliberate: the request body checked below
    // must contain both without them.
    static json stage_args(int stage, const std::string& keyword = " 网站优化 ") {
        return {{"task_id", 7},       {"batch_id", "b1"},
                {"stage", stage},     {"stage_type", "web_complete_0" + std::to_string(stage)},
                {"keyword", keyword}, {"website", " site.example "},
                {"ai_client", "豆包"}};
    }

    FakeTextService service_;
    std::uint64_t last_id_ = 0;
};

} // namespace

TEST_F(RegressionWorker, TextServiceAnswerIsStoredAsReceivedAndAnswered) {
    // Stands for an address supplied by the page. It must receive no request, because only the
    // configured service may be asked.
    FakeTextService page_address;
    // "success": false is the stage's "not passed", not a failure.
    service_.body = R"( {"success": false, "content": ["1.a", "2.b"]} )";
    json args = stage_args(2);
    args["use_cdp"] = true; // no Chrome made ready: the text service answers
    args["apiUrl"] = page_address.url();
    // The body starts and ends with a space, so parsing it and writing it out again would change
    // it. Both the reply and the row must hold the original text.
    EXPECT_EQ(detect(args), CommandResult::success(json{{"record_id", 1},
                                                        {"result", service_.body},
                                                        {"stage", 2},
                                                        {"stage_type", "web_complete_02"},
                                                        {"status", "completed"}}
                                                       .dump()));
    EXPECT_EQ(row(2), "2|" + service_.body + "|");
    // The client name sent by the page is turned into a channel, and the token is added on this
    // side, not taken from the page's arguments.
    EXPECT_EQ(
        service_.last_body(),
        R"({"channel":"doubao-chat","json":{"guidwords":"site.example","keywords":"网站优化"},)"
        R"("token":"tok-secret","type":"web_complete_02"})");
    EXPECT_EQ(page_address.requests(), 0u);
}

TEST_F(RegressionWorker, FailedStagesEndWithTheirRowFailed) {
    const std::string html = "<html>" + std::string(300, 'x') + "</html>";
    const struct {
        std::string keyword;
        int status;
        std::string body;
        std::string message_start;
    } cases[] = {
        {" \u3000", 200, "{}", "通用错误: 关键词不能为空"},
        {"词", 200, html, "JSON 解析错误: API返回非JSON: "},
        {"词", 503, "{}",
         "网络错误: API请求失败: " + http_client::address_of(service_.url()) + " 返回 HTTP 503"},
    };
    for (const auto& each : cases) {
        service_.status = each.status;
        service_.body = each.body;
        LogCapture log;
        const CommandResult result = detect(stage_args(1, each.keyword));
        ASSERT_FALSE(result.ok()) << each.body;
        EXPECT_TRUE(result.message().starts_with(each.message_start)) << result;
        // The row repeats the reply's message word for word, with an empty result.
        EXPECT_EQ(row(1), "3||" + result.message());
        EXPECT_TRUE(log.contains("[ERROR] [regression] 检测失败: task_id=7, stage=1, error=" +
                                 result.message()))
            << log.text();
        // The log quotes at most 200 bytes of a body that is not JSON.
        EXPECT_FALSE(log.contains(html.substr(0, 201)));
        EXPECT_FALSE(log.contains("tok-secret"));
    }
}

TEST_F(RegressionWorker, ARerunReplacesTheStageRowOfEveryBatch) {
    ASSERT_TRUE(detect(stage_args(1)).ok());
    ASSERT_TRUE(detect(stage_args(2)).ok());
    json again = stage_args(1);
    again["batch_id"] = "b2";
    // The first two runs took ids 1 and 2. The rerun of stage 1 removes row 1 although it belongs
    // to batch b1, and adds row 3, while stage 2 of b1 stays.
    const json reply = json::parse(detect(again).json_text());
    EXPECT_EQ(reply["record_id"], 3);
    EXPECT_EQ(query_text("SELECT group_concat(id || ':' || stage || ':' || batch_id, ' ') FROM "
                         "(SELECT * FROM regression_task ORDER BY id)"),
              "2:2:b1 3:1:b2");
}

TEST_F(RegressionWorker, NoChromeOnThePortFailsTheRow) {
    // Supplies a port on which no Chrome answers. Once a port is set, use_cdp must not fall back
    // to the text service, hence the zero requests at the end.
    const LoopbackPort nothing_listens;
    *context_.chrome_port = nothing_listens.port();
    json args = stage_args(3);
    args["use_cdp"] = true;
    const CommandResult result = detect(args);
    const std::string start =
        "连接Chrome CDP失败(port=" + std::to_string(nothing_listens.port()) + "): ";
    EXPECT_TRUE(result.message().starts_with(start)) << result;
    EXPECT_EQ(row(3), "3||" + result.message());
    EXPECT_EQ(service_.requests(), 0u);
}

TEST_F(RegressionWorker, AResultThatCannotBeStoredFailsTheRow) {
    // The trigger refuses only updates to status 2. Storing the result fails, but the later update
    // that marks the row failed still goes through.
    exec("CREATE TRIGGER refuse_results BEFORE UPDATE ON regression_task WHEN NEW.status = 2 "
         "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const CommandResult result = detect(stage_args(4));
    EXPECT_EQ(result, CommandResult::failure("保存检测结果失败: 数据库错误: disk is full"));
    EXPECT_EQ(row(4), "3||" + result.message());
}

TEST_F(RegressionWorker, EarlierRowsThatCannotBeClearedStopTheStageWithoutASecondRow) {
    ASSERT_TRUE(detect(stage_args(1)).ok());
    // Blocks the deletion of the row that the first run left, so the second run stops before it
    // inserts its own row.
    exec("CREATE TRIGGER keep_rows BEFORE DELETE ON regression_task "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    LogCapture log;
    const CommandResult result = detect(stage_args(1));
    EXPECT_EQ(result,
              CommandResult::failure("清除本阶段旧检测记录失败: 数据库错误: database is locked"));
    EXPECT_EQ(query_text("SELECT count(*) FROM regression_task WHERE task_id = 7 AND stage = 1"),
              "1");
    EXPECT_EQ(service_.requests(), 1u); // the text service is not asked again
    EXPECT_TRUE(log.contains("[ERROR] [regression] task_id=7, stage=1: " + result.message()))
        << log.text();
}
