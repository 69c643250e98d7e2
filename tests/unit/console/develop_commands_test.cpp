/*
 * Sends the article-writing commands through the page-message handler and checks three ends of
 * each: the request that reached the fake text service, the reply script the page gets, and the
 * columns of the develop record. The fake's body, status and delay are set before a step is sent.
 * A step waits for its reply on the test's thread, which plays the UI thread, so steps run
 * strictly one after the other unless a test sends several itself.
 */
#include "channel_fixture.h"
#include "console/develop_commands.h"
#include "settings/http_client.h"
#include "support/fake_text_service.h"
#include "support/log_capture.h"

#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The article steps through the page-message handler, against a fake text service, on a
// task with one develop record (id 1).
class DevelopSteps : public ChannelFixture {
protected:
    // The base class has already built the routes from the untouched host setup, so they are
    // rebuilt after the limits change. The inserts rely on a fresh database, where the first task
    // and the first record both get id 1.
    void SetUp() override {
        ChannelFixture::SetUp();
        context_.text_service_url = service_.url();
        host_setup_.text_service_limits = {.connect = 5s, .total = 5s};
        use_host_setup();
        exec("INSERT INTO opt_tasks (name) VALUES ('任务')");
        exec("INSERT INTO develop_task (task_id, data_source_id) VALUES (1, 0)");
    }

    // The reply of one request, sent with a fresh id, as the page receives it.
    CommandResult step(std::string_view cmd, const json& args) {
        // Ids count up from 1, so the id is also the number of replies expected in all. This holds
        // only while each request posts exactly once; a missing or extra script makes the step
        // fail as "<no reply>".
        const std::uint64_t id = ++last_id_;
        send(id, cmd, args);
        const auto scripts = replies(id);
        return scripts.size() == id ? result_of(id, scripts.back())
                                    : CommandResult::failure("<no reply>");
    }

    // The name is pasted into the SQL, so it has to be a literal column name.
    std::string column(const std::string& name) {
        return query_text("SELECT " + name + " FROM develop_task WHERE id = 1");
    }

    static CommandResult answered(const std::string& json_text) {
        return CommandResult::success(json_text);
    }
    static CommandResult failed(const std::string& message) {
        return CommandResult::failure(message);
    }

    FakeTextService service_;
    std::uint64_t last_id_ = 0;
};

// The envelope the service puts around its answer; the content may be text, a list or an object.
json content_answer(const json& content) {
    return {{"success", true}, {"content", content}};
}

} // namespace

TEST_F(DevelopSteps, InspirationKeepsWellFormedIdeasAndLeavesTheStatus) {
    // The second idea has its keys in another order, while the stored text must use one fixed
    // order. That order is not alphabetical, so a plain dump of the JSON library, which sorts
    // keys, would not match.
    const json idea_1 = {{"hot_event", "e1"}, {"keywords", "k1"}, {"guid_keywords", "g1"}};
    const json idea_2 = {{"guid_keywords", "g2"}, {"keywords", "k2"}, {"hot_event", "e2"}};
    const struct {
        std::string body;
        std::string stored;
    } cases[] = {
        {content_answer({idea_1, 5, idea_2}).dump(),
         R"([{"hot_event":"e1","keywords":"k1","guid_keywords":"g1"},)"
         R"({"hot_event":"e2","keywords":"k2","guid_keywords":"g2"}])"},
        {content_answer({1, 2}).dump(), "[1,2]"},
        {content_answer("一段灵感").dump(), "一段灵感"},
        {content_answer({{"b", 1}, {"a", 2}}).dump(), R"({"a":2,"b":1})"},
        {"纯文本灵感", "纯文本灵感"},
    };
    // In turn: a list loses its malformed entry 5; a list without one usable idea is kept whole;
    // text is stored without quotes; an object is stored as JSON; and a body that is not JSON
    // counts as the text itself. Each case overwrites the same record.
    for (const auto& each : cases) {
        service_.body = each.body;
        EXPECT_EQ(step("develop_find_inspiration", {{"task_id", 1},
                                                    {"develop_id", 1},
                                                    {"keyword", " 网站优化\u3000"},
                                                    {"site_url", " site.example "},
                                                    {"website", "知乎,百度 "},
                                                    {"ai_client", "豆包"}}),
                  answered(json{{"inspiration", each.stored}}.dump()))
            << each.body;
        EXPECT_EQ(column("inspiration"), each.stored);
    }
    // The insert gave no status, so this is still the table's default.
    EXPECT_EQ(column("status"), "inspiration");
    // Inputs arrive trimmed, the full-width space included. The site address travels as
    // guid_keywords, while the ids and ai_client are not sent at all.
    EXPECT_EQ(service_.last_body(),
              R"({"channel":"deepseek-v4-flash","json":{"guid_keywords":"site.example",)"
              R"("keywords":"网站优化","website":"知乎,百度"},"token":"tok-secret",)"
              R"("type":"web_find_inspiration"})");
}

TEST_F(DevelopSteps, ArticleAndRewriteStoreTheirPartsAndStatuses) {
    // The upper-case TITLE shows that tags match in either case, and the blanks and line breaks
    // inside them must be stripped.
    service_.body = content_answer("<TITLE> 标题 </TITLE>\n<content>\n正文\n</content>").dump();
    EXPECT_EQ(step("develop_write_article", {{"task_id", 1},
                                             {"develop_id", 1},
                                             {"inspiration", " 灵感 "},
                                             {"oridata", "必带的句子"}}),
              answered(R"({"content":"正文","title":"标题"})"));
    EXPECT_EQ(
        service_.last_body(),
        R"({"channel":"deepseek-v4-flash","json":{"guid_event":"灵感","oridata":"必带的句子"},)"
        R"("token":"tok-secret","type":"web_write_article"})");
    // Title, text and status are joined so that one comparison covers all three columns.
    EXPECT_EQ(column("article_title") + "|" + column("article_content") + "|" + column("status"),
              "标题|正文|written");

    service_.body = content_answer("<content>去味后</content>").dump();
    EXPECT_EQ(step("develop_remove_ai",
                   {{"develop_id", 1}, {"article_content", "正文"}, {"req_type", "web_other"}}),
              answered(R"({"deai_content":"去味后"})"));
    // The request type given by the page replaces the usual one, and a title that was not passed
    // goes out as an empty string.
    EXPECT_EQ(service_.last_body(),
              R"({"channel":"deepseek-v4-flash","json":{"content":"正文","title":""},)"
              R"("token":"tok-secret","type":"web_other"})");
    EXPECT_EQ(column("deai_content") + "|" + column("status"), "去味后|deai");
}

TEST_F(DevelopSteps, FailedStepsStoreNothingAndSayWhy) {
    // An empty body marks input that has to be refused before the service is called. The other
    // cases fail on its answer: no content tag, success set to false despite a usable tag, and
    // HTTP 500.
    const struct {
        std::string cmd;
        json args;
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {"develop_find_inspiration",
         {{"develop_id", 1}, {"keyword", " \t"}},
         200,
         "",
         "找灵感失败: 通用错误: 关键词不能为空"},
        {"develop_write_article",
         {{"develop_id", 1}, {"inspiration", "\u3000"}},
         200,
         "",
         "写文章失败: 通用错误: 灵感内容不能为空"},
        {"develop_write_article",
         {{"develop_id", 1}, {"inspiration", "灵感"}},
         200,
         content_answer("<title>只有标题</title>").dump(),
         "写文章失败: 通用错误: API返回格式异常，未找到<content>标签"},
        {"develop_write_article",
         {{"develop_id", 1}, {"inspiration", "灵感"}},
         200,
         R"({"success":false,"content":"<content>x</content>"})",
         "写文章失败: 网络错误: API返回失败"},
        {"develop_remove_ai",
         {{"develop_id", 1}, {"article_content", "文"}},
         500,
         "{}",
         "去AI味失败: 网络错误: API请求失败: " + http_client::address_of(service_.url()) +
             " 返回 HTTP 500，服务器出错，请稍后重试"},
        {"develop_remove_ai",
         {{"develop_id", 1}, {"article_content", ""}},
         200,
         "",
         "去AI味失败: 通用错误: 文章内容不能为空"},
    };
    for (const auto& each : cases) {
        service_.status = each.status;
        service_.body = each.body;
        // The fake counts over the whole test, so only the difference tells whether this case sent
        // anything.
        const auto sent_before = service_.requests();
        EXPECT_EQ(step(each.cmd, each.args), failed(each.message)) << each.cmd << each.args;
        if (each.body.empty()) {
            EXPECT_EQ(service_.requests(), sent_before) << each.message;
        }
    }
    // The three text columns must be empty, so the joined string is just the untouched status.
    // Anything stored by a failed step would appear in front of it.
    EXPECT_EQ(column("inspiration") + column("article_content") + column("deai_content") +
                  column("status"),
              "inspiration");

    // Called directly, without the handler, to reach the branch for a name that is no develop
    // command. It answers with a failure instead of throwing.
    const webview::DevelopHandOver unknown{"develop_other", json::object(), {}, database_};
    EXPECT_EQ(webview::run_develop_command(unknown), CommandResult::failure("未知命令"));
}

TEST_F(DevelopSteps, AutoFixPicksPromptByTagAndReadsTheNewTextByItsRules) {
    // Only the exact tag "NO" selects the second prompt; "no", "AI" and a missing tag all take the
    // first. The new text is the trimmed "new" value, also when the content is a string holding
    // JSON. Other text is taken as it stands, tags included. An empty "new" falls back to a
    // content tag elsewhere in the object, and if there is none the step fails.
    const struct {
        json args;
        json content;
        std::string kind;
        std::string outcome; // the new text, or the failure message
        bool fails;
    } cases[] = {
        {{{"old_text", " 旧句{} "}}, {{"new", " 新句 "}}, "web_update_article_ai", "新句", false},
        {{{"old_text", "旧句"}, {"tag_type", "NO"}},
         {{"new", "有趣"}},
         "web_update_article_bring",
         "有趣",
         false},
        {{{"old_text", "旧句"}, {"tag_type", "no"}},
         {{"new", "x"}},
         "web_update_article_ai",
         "x",
         false},
        {{{"old_text", "旧句"}, {"tag_type", "AI"}},
         R"({"new":" 内层 "})",
         "web_update_article_ai",
         "内层",
         false},
        {{{"old_text", "旧句"}},
         "<content>带标签</content>",
         "web_update_article_ai",
         "<content>带标签</content>",
         false},
        {{{"old_text", "旧句"}},
         {{"new", ""}, {"x", "<content> 回退 </content>"}},
         "web_update_article_ai",
         "回退",
         false},
        {{{"old_text", "旧句"}},
         {{"new", ""}},
         "web_update_article_ai",
         "自动修改失败: 通用错误: AI返回内容为空",
         true},
        {{{"old_text", "旧句"}},
         json::array({1}),
         "web_update_article_ai",
         "自动修改失败: 通用错误: AI返回内容为空",
         true},
    };
    for (const auto& each : cases) {
        service_.body = content_answer(each.content).dump();
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // checks below.
        LogCapture log;
        const CommandResult reply = step("develop_auto_fix", each.args);
        EXPECT_EQ(reply, each.fails ? failed(each.outcome)
                                    : answered(json{{"new_text", each.outcome}}.dump()))
            << each.content;
        const json sent = json::parse(service_.last_body());
        EXPECT_EQ(sent["type"], each.kind) << each.args;
        EXPECT_TRUE(log.contains("[auto_fix] req_type=" + each.kind)) << log.text();
        // The warning has to appear exactly in the failing cases, so its absence is checked in the
        // others.
        EXPECT_EQ(log.contains("[WARN] [auto_fix] 未能提取内容，content_val: "), each.fails);
    }
    // The passage goes into the prompt as typed, braces included; nothing is stored.
    service_.body = content_answer({{"new", "x"}}).dump();
    // Braces are placeholders to a formatting library, so a passage containing "{}" shows whether
    // it is inserted as data or read as part of the format. Only the outer blanks are trimmed.
    step("develop_auto_fix", {{"old_text", " 改{}这句 "}, {"tag_type", "NO"}});
    EXPECT_EQ(json::parse(service_.last_body())["json"],
              (json{{"content",
                     "这段话比较无趣，你改一下\n----\n改{}这句\n【输出格式】{\"new\":\"xxx\"}"},
                    {"title", ""}}));
    EXPECT_EQ(column("status"), "inspiration");
}

TEST_F(DevelopSteps, AMissingRecordStillAnswersAndAnUnknownIdIsLogged) {
    service_.body = content_answer("灵感").dump();
    LogCapture log;
    EXPECT_EQ(step("develop_find_inspiration", {{"task_id", 3}, {"keyword", "词"}}),
              answered(R"({"inspiration":"灵感"})"));
    // Checked before the second step, because the same capture goes on collecting and that step
    // logs this very text. A missing develop_id reads as 0 and brings no warning.
    EXPECT_FALSE(log.contains("记录不存在"));
    EXPECT_TRUE(log.contains("[INFO] [发展数据源] task=3 id=0 灵感已保存"));

    EXPECT_EQ(
        step("develop_find_inspiration", {{"task_id", 3}, {"develop_id", 99}, {"keyword", "词"}}),
        answered(R"({"inspiration":"灵感"})"));
    // No record has id 99, so nothing can be stored, but the page still gets the text the service
    // produced.
    EXPECT_TRUE(log.contains("[WARN] [发展数据源] task=3 id=99 记录不存在，结果未保存"));
    // The existing record belongs to neither request and must stay empty.
    EXPECT_EQ(column("inspiration"), "");
}

TEST_F(DevelopSteps, WorkersHoldNoLockWhileWaitingAndAnswerEachRequestOnce) {
    // The page names this second service as apiUrl. It must receive no request, because the
    // address comes from the program's own context.
    FakeTextService page_address;
    // Twice as long as the database is given below, so a worker that held the lock while waiting
    // would be noticed.
    service_.delay = 2000ms;
    service_.body = content_answer("<content>正文</content>").dump();
    for (std::uint64_t id = 1; id <= 3; ++id) {
        send(id, "develop_remove_ai",
             {{"develop_id", 1}, {"article_content", "文"}, {"apiUrl", page_address.url()}});
    }
    // While the service thinks, the database is free for the page's other commands.
    while (service_.requests() < 3) {
        std::this_thread::sleep_for(5ms);
    }
    // Runs on its own thread, so a held lock appears as a timeout instead of blocking the test.
    // The comma expression gives the future a value to carry.
    auto locked = std::async(std::launch::async, [this] { return exec("SELECT 1"), true; });
    EXPECT_EQ(locked.wait_for(1000ms), std::future_status::ready);

    const auto scripts = replies(3);
    ASSERT_EQ(scripts.size(), 3u);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        // The workers may finish in any order, so each expected script is counted rather than
        // looked up by position.
        EXPECT_EQ(std::count(scripts.begin(), scripts.end(),
                             success_script(id, R"({"deai_content":"正文"})")),
                  1);
    }
    EXPECT_EQ(page_address.requests(), 0u);
    // Asks for a fourth post that must not come. The wait therefore runs its full 300 ms, and a
    // second answer to any request would raise the count.
    EXPECT_EQ(replies(4, 300ms).size(), 3u);
}
