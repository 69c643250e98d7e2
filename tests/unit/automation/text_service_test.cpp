/*
 * Pins down where a text service request goes, how its body is written and which model a client
 * name selects. The endpoint and model tests walk tables of input and expected result, while the
 * body test compares exact text. The endpoint choice is also judged by whether it logs a warning.
 */
#include "automation/ai_cdp.h"
#include "automation/text_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(TextService, AnOverrideAddressMustKeepTheTokenOffOpenNetworks) {
    const struct {
        const char* override_url;
        std::string endpoint;
    } cases[] = {
        {nullptr, std::string(text_service::default_endpoint)},
        {"", std::string(text_service::default_endpoint)},
        {"https://svc.test/api", "https://svc.test/api"},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
        {"http://[::1]:9/api", "http://[::1]:9/api"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://svc.test/api", std::string(text_service::default_endpoint)},
        {"http://127.0.0.1.evil.test/api", std::string(text_service::default_endpoint)},
        {"http://[::1]@evil.test/", std::string(text_service::default_endpoint)},
        {"ftp://svc.test/", std::string(text_service::default_endpoint)},
        {"https:///path", std::string(text_service::default_endpoint)},
    };
    for (const auto& each : cases) {
        // A fresh capture for each row, so one row's warning cannot count for the next.
        LogCapture log;
        EXPECT_EQ(text_service::choose_endpoint(each.override_url), each.endpoint)
            << (each.override_url ? each.override_url : "(unset)");
        // An unset or empty override is no refusal and must stay silent; the null test comes first
        // because the first row has no string to read.
        const bool refused = each.override_url && *each.override_url &&
                             each.endpoint == text_service::default_endpoint;
        EXPECT_EQ(log.contains("[WARN]"), refused) << each.override_url;
    }
}

TEST(TextService, RequestBodyIsCompactWithSortedFields) {
    EXPECT_EQ(text_service::request_text("doubao-chat", {{"website", "w"}, {"keywords", "k"}}, "",
                                         "web_find_inspiration"),
              R"({"channel":"doubao-chat","json":{"keywords":"k","website":"w"},"token":"",)"
              R"("type":"web_find_inspiration"})");
    // The byte 0xff cannot occur in UTF-8, so serializing fails, and the failure comes back as an
    // error value.
    const auto broken = text_service::request_text("c", {{"k", "v"}}, "tok\xff", "t");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("序列化请求失败: ")) << broken.error();
}

// The doubao names match inside a longer name and in capitals, and they win over deepseek:
// "deepseek-doubao" gives doubao-chat. Unknown and empty names fall back to deepseek-v4-flash.
TEST(AiCdp, ModelIdFollowsTheClientName) {
    const std::pair<std::string, std::string> cases[] = {
        {"豆包", "doubao-chat"},          {"DeepSeek", "deepseek-v4-flash"},
        {"", "deepseek-v4-flash"},        {"My DOUBAO", "doubao-chat"},
        {"新豆包助手", "doubao-chat"},    {"deepseek-doubao", "doubao-chat"},
        {"ChatGPT", "deepseek-v4-flash"},
    };
    for (const auto& [name, model] : cases) {
        EXPECT_EQ(ai_cdp::model_id_for_client(name), model) << name;
    }
}

} // namespace
