/*
 * Exercises the text service client against a local HTTP server, and the helpers that word
 * failures and process replies. The fixture's service holds the reply to give and records the
 * requests; call() sends one with default fields and returns either JSON or an error text. A test
 * sets status, body or delay before calling, since the reply is made from those fields. The tests
 * outside the fixture call pure text functions and need no server.
 */
#include "automation/develop_manager.h"
#include "settings/http_client.h"
#include "support/fake_text_service.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// GoogleTest builds a new fixture object for each test, so replies and recorded requests do not
// carry over from one test to the next.
class TextServiceClient : public ::testing::Test {
protected:
    // The default token is a recognisable word, which lets later tests search the captured log for
    // it and prove that it was not written.
    develop_manager::TextServiceTarget target(std::string token = "tok-secret") {
        return {.endpoint = service.url(), .token = std::move(token), .limits = {}};
    }

    std::expected<json, std::string> call(const json& fields = {{"keywords", "k"}}) {
        return develop_manager::call_text_service(fields, "web_write_article", target());
    }

    FakeTextService service;
};

} // namespace

TEST_F(TextServiceClient, RequestBodyAndHeadersAreExact) {
    const auto answer = develop_manager::call_text_service(
        {{"website", "站点 \"x\""}, {"keywords", "词"}, {"guid_keywords", ""}},
        "web_find_inspiration", target(""));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(service.requests(), 1u);
    // The body is compared byte for byte. nlohmann::json keeps object keys sorted, so the order
    // differs from the call above: guid_keywords comes first. Empty fields and an empty token are
    // still sent, and Chinese text stays unescaped.
    EXPECT_EQ(service.bodies[0],
              R"({"channel":"deepseek-v4-flash","json":{"guid_keywords":"","keywords":"词",)"
              R"("website":"站点 \"x\""},"token":"","type":"web_find_inspiration"})");
    EXPECT_EQ(service.headers[0].find("accept")->second, "application/json");
    EXPECT_EQ(service.headers[0].find("Content-Type")->second, "application/json");
}

TEST_F(TextServiceClient, AnswersAreReadByTheReplyRules) {
    // A reply is either an object with success and content or an array of flag and value. True
    // yields the content, or null when there is none, and false yields an error even with content
    // present. When the flag is missing or is not a boolean, the whole body comes back as a JSON
    // string and a notice is logged. Status 500 is an error whatever the body says.
    const struct {
        int status;
        std::string body;
        std::expected<json, std::string> outcome;
        bool plain_text_notice;
    } cases[] = {
        {200, R"({"success":true})", json(nullptr), false},
        {200, R"({"success":true,"content":"文章"})", json("文章"), false},
        {200, R"({"success":true,"content":{"b":[1]},"extra":1})", json{{"b", {1}}}, false},
        {200, R"([true, {"new":"x"}])", json{{"new", "x"}}, false},
        {200, R"({"success":false,"content":"文章"})", std::unexpected("API返回失败"), false},
        {200, R"([false, 1])", std::unexpected("API返回失败"), false},
        {200, R"({"content":"x"})", json(R"({"content":"x"})"), true},
        {200, R"({"success":"true","content":"x"})", json(R"({"success":"true","content":"x"})"),
         true},
        {200, "<title>标题</title>", json("<title>标题</title>"), true},
        {200, "", json(""), true},
        {500, R"({"success":true})",
         std::unexpected("API请求失败: " + http_client::address_of(service.url()) +
                         " 返回 HTTP 500，服务器出错，请稍后重试"),
         false},
    };
    for (const auto& each : cases) {
        service.status = each.status;
        service.body = each.body;
        LogCapture log;
        EXPECT_EQ(call(), each.outcome) << each.body;
        // The length is in bytes: "<title>标题</title>" counts 21, since the two characters take
        // three bytes apiece.
        const std::string notice =
            "[INFO] [develop_manager] API 返回非JSON格式，按原始文本处理，长度: " +
            std::to_string(each.body.size());
        EXPECT_EQ(log.contains(notice), each.plain_text_notice) << each.body << "\n" << log.text();
        EXPECT_FALSE(log.contains("tok-secret"));
    }
}

TEST_F(TextServiceClient, RequestsGoDirectAndFollowNoRedirect) {
    // Pointing the proxy variables at a port that refuses connections makes the check: a client
    // that honoured them could not reach the service, so getting an answer shows that it connected
    // directly.
    const LoopbackPort refusing;
    const std::string dead = "http://127.0.0.1:" + std::to_string(refusing.port());
    ScopedEnvironment http_proxy("http_proxy", dead);
    ScopedEnvironment https_proxy("https_proxy", dead);
    ScopedEnvironment all_proxy("ALL_PROXY", dead);
    EXPECT_EQ(call(), json::object());

    FakeTextService target_of_redirect;
    // The 302 is treated as a plain reply whose body is returned as text. The request count of the
    // second service shows that the Location header was not followed.
    service.status = 302;
    service.location = target_of_redirect.url();
    service.body = "moved";
    EXPECT_EQ(call(), json("moved"));
    EXPECT_EQ(target_of_redirect.requests(), 0u);
}

TEST_F(TextServiceClient, StalledOrOversizedRepliesFail) {
    // The reply takes 600 ms, three times the total limit, so the call has to end with the timeout
    // sentence.
    service.delay = 600ms;
    auto limits = develop_manager::TextServiceTarget{service.url(), "tok-secret", {}};
    limits.limits = {.connect = 200ms, .total = 200ms};
    auto stalled = develop_manager::call_text_service({}, "t", limits);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "API请求失败: 请求 " + http_client::address_of(service.url()) +
                                   " 超时，请检查网络后重试");

    service.delay = 0ms;
    service.body = std::string(2048, 'x');
    // The time limits are generous now, which leaves the size as the reason to fail: 2048 bytes
    // against a maximum of 1024. This failure has its own prefix, about reading the reply instead
    // of sending the request.
    limits.limits = {.connect = 5s, .total = 5s, .max_body = 1024};
    auto oversized = develop_manager::call_text_service({}, "t", limits);
    ASSERT_FALSE(oversized);
    EXPECT_TRUE(oversized.error().starts_with("读取API响应失败: ")) << oversized.error();
}

TEST_F(TextServiceClient, FailuresNameTheAddressInChineseAndLogTheClientsOwnWords) {
    const LoopbackPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
    const std::string plain = http_client::address_of(service.url());
    // Dropping the first four characters removes "http" and keeps the host and port. Speaking TLS
    // to this plain HTTP server makes the handshake fail, which yields a TLS error without needing
    // a certificate.
    const std::string tls = "https" + plain.substr(4);
    // The user's sentence and the log line name scheme, host and port but leave out the path. The
    // log text ends before the client library's own wording, so that part is not compared.
    const struct {
        std::string endpoint;
        std::string told;
        std::string logged;
    } cases[] = {
        {closed + "/zqssh/api/common_msg",
         "API请求失败: 无法连接 " + closed +
             "（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误",
         "[HTTP] 请求 " + closed + " 失败: "},
        {tls + "/api",
         "API请求失败: 与 " + tls +
             " 的安全连接（TLS）失败，请确认它是 https 服务、证书有效、系统时间正确",
         "[HTTP] 请求 " + tls + " 失败: "},
    };
    for (const auto& each : cases) {
        LogCapture log;
        const auto outcome = develop_manager::call_text_service(
            {}, "t", {.endpoint = each.endpoint, .token = "tok-secret", .limits = {}});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), each.told);
        EXPECT_TRUE(log.contains(each.logged)) << log.text();
        EXPECT_FALSE(log.contains("tok-secret"));
    }
}

TEST(HttpFailureText, EachUsualFailureHasItsSentence) {
    // The address in the messages is cut down to scheme, host and port; path and query must not
    // show up in them.
    const std::string url = "https://api.example.test:8443/zqssh/api/common_msg?x=1";
    const std::string at = "https://api.example.test:8443";
    // A transfer error decides the sentence by itself, with the status left at 0. With CURLE_OK
    // the status decides: 401, 404 and 502 add advice, while 418 has none and reads as the bare
    // code.
    const struct {
        CURLcode outcome;
        long status;
        std::string told;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "无法解析 " + at + " 的主机名，请检查地址和网络"},
        {CURLE_OPERATION_TIMEDOUT, 0, "请求 " + at + " 超时，请检查网络后重试"},
        {CURLE_GOT_NOTHING, 0, "与 " + at + " 的连接中断，请稍后重试"},
        {CURLE_OK, 401, at + " 返回 HTTP 401，没有访问权限，请检查 Token"},
        {CURLE_OK, 404, at + " 返回 HTTP 404，该地址不存在，请检查地址"},
        {CURLE_OK, 418, at + " 返回 HTTP 418"},
        {CURLE_OK, 502, at + " 返回 HTTP 502，服务器出错，请稍后重试"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(http_client::failure_text(each.outcome, each.status, url), each.told);
    }
    // With a time limit passed in, the timeout sentence states it in place of the advice to check
    // the network.
    EXPECT_EQ(http_client::failure_text(CURLE_OPERATION_TIMEDOUT, 0, "http://a.test/v", 300ms),
              "请求 http://a.test 超时（300 毫秒内没有应答）");
}

TEST(DevelopManager, TitleAndContentComeFromTheFirstTagsTrimmed) {
    // Tags match regardless of case and need their closing tag, so an unclosed title gives "". The
    // first pair counts even when empty: in the last row the content stays "" and the later text
    // is not taken. Trimming also removes the full-width space U+3000, but line breaks inside the
    // text remain.
    const struct {
        std::string text;
        std::string title;
        std::string content;
    } cases[] = {
        {"<TITLE>  标题 \u3000</Title>\n<content>\n第一段\n第二行\n</CONTENT><content>二</content>",
         "标题", "第一段\n第二行"},
        {"没有标签的文字", "", ""},
        {"<content>只有正文</content>", "", "只有正文"},
        {"<title>未闭合", "", ""},
        {"<content></content><content>后一段</content>", "", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(develop_manager::extract_title_and_content(each.text),
                  std::pair(each.title, each.content))
            << each.text;
    }
}

TEST(DevelopManager, ValuesBecomeTextAndPlaceholdersFillByPosition) {
    // A JSON string gives its bare content, without quotes or escapes; other values give their
    // JSON text.
    EXPECT_EQ(develop_manager::json_value_to_string(json("a\"b")), "a\"b");
    EXPECT_EQ(develop_manager::json_value_to_string(json{{"b", 1}, {"a", nullptr}}),
              R"({"a":null,"b":1})");
    // This byte is not valid UTF-8, and dump() would throw on it by default, so strings have to be
    // returned directly.
    EXPECT_EQ(develop_manager::json_value_to_string(json(std::string("\xff"))), "\xff");

    // Just the exact pair {} is a placeholder, so {"new":"xxx"} and {idx-2} stay. Filling goes on
    // behind the inserted text: the braces in 关键词{} are not filled, and "50" goes to the second
    // placeholder of the template.
    EXPECT_EQ(develop_manager::fill_placeholders(R"(改写 {}，输出 {"new":"xxx"} 阈值 {} {idx-2})",
                                                 {"关键词{}", "50"}),
              R"(改写 关键词{}，输出 {"new":"xxx"} 阈值 50 {idx-2})");
    // Both values would be special in a regex replacement or an escape; they have to be copied as
    // they are.
    EXPECT_EQ(develop_manager::fill_placeholders("{}{}", {"$1", "\\"}), "$1\\");
}
