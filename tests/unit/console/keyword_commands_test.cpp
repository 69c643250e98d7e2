#include "console/keyword_commands.h"
#include "settings/config_manager.h"
#include "storage/repositories.h"
#include "support/console_database.h"
#include "support/fake_text_service.h"

namespace {

using nlohmann::json;

class KeywordCommands : public ConsoleDatabase {
protected:
    void SetUp() override {
        ConsoleDatabase::SetUp();
        context_.text_service_url = service_.url();
    }

    CommandResult check(const json& args) { return run("check_keyword", args); }

    json saved_rows() { return reply_of(run("list_promo_keywords", {})); }

    FakeTextService service_;
};

TEST_F(KeywordCommands, OverallScoreAddsLevelPointsAndStars) {
    const struct {
        std::string level;
        int64_t stars;
        double score;
    } cases[] = {{"low", 5, 10.0},    {"medium", 3, 5.5}, {"high", 5, 6.3},
                 {"unknown", 4, 4.0}, {"LOW", 2, 2.0},    {"high", 0, 1.3}};
    for (const auto& each : cases) {
        EXPECT_DOUBLE_EQ(webview::keyword_score(each.level, each.stars), each.score)
            << each.level << " " << each.stars;
    }
}

TEST_F(KeywordCommands, CheckSendsTheTrimmedKeywordToTheConfiguredService) {
    service_.body = R"({"success":true,"content":{
        "competition":{"level":"medium","page_count":1200,"page_count_text":"中等"},
        "longtail_suggestions":[{"term":"网站优化 教程","advantage":"易排名"},{"term":"x"}],
        "search_volume":{"range":"1K-10K","range_max":10000,"start":3}}})";
    const CommandResult result = check({{"keyword", "\u3000 网站优化 \n"}});
    EXPECT_EQ(result, CommandResult::success(
                          R"({"keyword":"网站优化","competition_level":"medium",)"
                          R"("competition_pages":1200,"competition_text":"中等",)"
                          R"("search_volume_range":"1K-10K","search_volume_star":3,)"
                          R"("overall_score":5.5,"longtail_suggestions":[{"advantage":"易排名",)"
                          R"("term":"网站优化 教程"},{"advantage":null,"term":"x"}]})"));
    ASSERT_EQ(service_.requests(), 1u);
    EXPECT_EQ(service_.bodies[0], R"({"channel":"deepseek-v4-flash","json":{"keyword":"网站优化"},)"
                                  R"("token":"tok-secret","type":"web_word_check"})");
    EXPECT_EQ(service_.headers[0].find("accept")->second, "application/json");
    EXPECT_EQ(service_.headers[0].find("Content-Type")->second, "application/json");

    check({{"keyword", "k"}, {"ai_client", "豆包"}});
    EXPECT_TRUE(service_.bodies[1].starts_with(R"({"channel":"doubao-chat",)"));
}

TEST_F(KeywordCommands, CheckReadsRepliesStrictly) {
    const struct {
        int status;
        std::string body;
        std::string outcome; // the reply, or the failure message's beginning
    } cases[] = {
        {200, R"({"success":false,"content":{"keyword":"x"}})", "API返回失败"},
        {200, R"({"success":true})", "API返回数据为空"},
        {200, R"({"success":true,"content":null})", "API返回数据为空"},
        {200, R"({"content":{}})", "解析API响应失败: missing field `success`"},
        {200, "<html>busy</html>", "解析API响应失败: "},
        {200, R"({"success":true,"content":{"longtail_suggestions":null}})", "解析API响应失败: "},
        {200, R"({"success":true,"content":{"keyword":"别名"}})",
         R"({"keyword":"别名","competition_level":"unknown","competition_pages":0,)"
         R"("competition_text":"","search_volume_range":"0-0","search_volume_star":0,)"
         R"("overall_score":0.0,"longtail_suggestions":[]})"},
        {200, R"({"success":true,"content":{}})",
         R"({"keyword":"原词","competition_level":"unknown","competition_pages":0,)"
         R"("competition_text":"","search_volume_range":"0-0","search_volume_star":0,)"
         R"("overall_score":0.0,"longtail_suggestions":[]})"},
        {500, R"({"success":true,"content":{}})", "API请求失败: "},
    };
    for (const auto& each : cases) {
        service_.status = each.status;
        service_.body = each.body;
        const CommandResult result = check({{"keyword", "原词"}});
        EXPECT_TRUE(result.json_text().starts_with(each.outcome)) << each.body << "\n" << result;
        EXPECT_EQ(result.ok(), each.outcome.starts_with("{")) << each.body;
        EXPECT_EQ(result.json_text().find("tok-secret"), std::string::npos);
    }
}

TEST_F(KeywordCommands, CheckSendsNothingForABlankKeywordAndIgnoresThePageAddress) {
    for (const json& args : {json{{"keyword", "  \t "}}, json{{"keyword", 5}}, json::object()}) {
        EXPECT_EQ(check(args), CommandResult::failure("关键词不能为空")) << args;
    }
    EXPECT_EQ(service_.requests(), 0u);

    FakeTextService elsewhere;
    for (const json& api_url :
         {json(elsewhere.server.url("/steal")), json("http://[::1]:1/"), json("")}) {
        EXPECT_TRUE(check({{"keyword", "k"}, {"apiUrl", api_url}}).ok()) << api_url;
    }
    EXPECT_EQ(elsewhere.requests(), 0u);
    EXPECT_EQ(service_.requests(), 3u);
}

TEST_F(KeywordCommands, CheckGivesUpOnAStalledService) {
    service_.delay = std::chrono::milliseconds(1500);
    const CommandResult result =
        webview::check_keyword({{"keyword", "k"}}, "tok-secret",
                               {.endpoint = service_.server.url("/"),
                                .limits = {.connect = std::chrono::milliseconds(200),
                                           .total = std::chrono::milliseconds(200)}});
    EXPECT_TRUE(result.message().starts_with("API请求失败: ")) << result;
    EXPECT_EQ(result.message().find("tok-secret"), std::string::npos);
}

TEST_F(KeywordCommands, SavingAgainUpdatesInPlaceKeepingIdAndCreationTime) {
    ASSERT_TRUE(run("save_promo_keyword", {{"keyword", "网站优化"},
                                           {"competition_level", "low"},
                                           {"search_volume_star", 4},
                                           {"overall_score", 7},
                                           {"longtail_suggestions", "[]"}})
                    .ok());
    exec("UPDATE promo_keywords SET created_at = '2025-01-01 08:00:00'");
    ASSERT_TRUE(run("save_promo_keyword", {{"keyword", "网站优化"},
                                           {"competition_level", "high"},
                                           {"competition_pages", 12},
                                           {"overall_score", 6.3},
                                           {"longtail_suggestions", R"([{"term":"a"}])"}})
                    .ok());
    EXPECT_EQ(saved_rows(), json::parse(R"([{"id":1,"keyword":"网站优化","competition_level":"high",
        "competition_pages":12,"competition_text":"","search_volume_range":"0-0",
        "search_volume_star":0,"overall_score":6.3,
        "longtail_suggestions":"[{\"term\":\"a\"}]","created_at":"2025-01-01 08:00:00"}])"));
}

TEST_F(KeywordCommands, SavedValuesKeepTheirStoredForms) {
    const struct {
        json args;
        std::string overall_score;
        std::string longtail_json;
    } cases[] = {
        {{{"keyword", "a"}, {"overall_score", 7}, {"longtail_suggestions", "[]"}},
         "7.0",
         R"("[]")"},
        {{{"keyword", "b"}, {"overall_score", "7"}}, "0.0", "null"},
        {{{"keyword", "c"}, {"overall_score", 5.5}, {"longtail_suggestions", json::array()}},
         "5.5",
         "[]"},
    };
    for (const auto& each : cases) {
        ASSERT_TRUE(run("save_promo_keyword", each.args).ok());
        const std::string keyword = each.args["keyword"];
        EXPECT_EQ(query_text("SELECT printf('%.1f', overall_score) FROM promo_keywords "
                             "WHERE keyword = '" +
                             keyword + "'"),
                  each.overall_score);
        EXPECT_EQ(query_text("SELECT longtail_json FROM promo_keywords WHERE keyword = '" +
                             keyword + "'"),
                  each.longtail_json);
    }
}

TEST_F(KeywordCommands, ListingReadsStoredLongtailTextAsJson) {
    EXPECT_EQ(run("list_promo_keywords", {}), CommandResult::success("[]"));
    exec("INSERT INTO promo_keywords (keyword, longtail_json, created_at) VALUES "
         "('null', NULL, '2026-01-03'), ('bad', '[{', '2026-01-02'), "
         "('text', '\"[]\"', '2026-01-01')");
    const json rows = saved_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["longtail_suggestions"], json::array());
    EXPECT_TRUE(rows[0]["competition_level"].is_null());
    EXPECT_TRUE(rows[1]["longtail_suggestions"].is_null());
    EXPECT_EQ(rows[2]["longtail_suggestions"], "[]");

    EXPECT_EQ(run("delete_promo_keyword", {{"id", rows[1]["id"]}}), CommandResult::empty());
    EXPECT_EQ(run("delete_promo_keyword", {{"id", 404}}), CommandResult::empty());
    EXPECT_EQ(saved_rows().size(), 2u);
    exec("UPDATE promo_keywords SET overall_score = NULL");
    EXPECT_TRUE(
        run("list_promo_keywords", {}).message().starts_with("查询关键词失败: 数据库错误: "));
}

TEST_F(KeywordCommands, LoginMarkWritesOnlyTheSiteList) {
    const ConfigManager config(folder_.path(), database_);
    EXPECT_EQ(reply_of(run("get_ai_clients", {})).size(), 2u);
    // A setting that does not read back as its type must survive a login mark untouched.
    exec("INSERT INTO app_config (key, value) VALUES ('config.image_quality', 'abc')");
    const std::string name = config.load().ai_clients[0].name;

    const json marked =
        reply_of(run("save_ai_client_login", {{"name", name}, {"logged_in", true}}));
    EXPECT_EQ(marked, json::parse(R"({"status":"ok","name":")" + name + R"(","logged_in":true})"));
    const AiClientInfo client = config.load().ai_clients[0];
    EXPECT_TRUE(client.logged_in);
    ASSERT_TRUE(client.login_time);
    EXPECT_EQ(client.login_time->size(), 19u);
    EXPECT_EQ(query_text("SELECT value FROM app_config WHERE key = 'config.image_quality'"), "abc");
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM app_config WHERE key LIKE 'config.%'"), "2");

    reply_of(run("save_ai_client_login", {{"name", name}, {"logged_in", "true"}}));
    EXPECT_FALSE(config.load().ai_clients[0].logged_in);
    EXPECT_FALSE(config.load().ai_clients[0].login_time);

    const std::string before =
        query_text("SELECT value FROM app_config WHERE key = 'config.ai_clients'");
    EXPECT_EQ(reply_of(run("save_ai_client_login", {{"name", "nobody"}, {"logged_in", true}})),
              json::parse(R"({"status":"ok","name":"nobody","logged_in":true})"));
    EXPECT_EQ(query_text("SELECT value FROM app_config WHERE key = 'config.ai_clients'"), before);
}

TEST_F(KeywordCommands, ApiUrlNamesTheConfiguredService) {
    EXPECT_EQ(run("get_api_url", {}),
              CommandResult::success(R"({"url":")" + context_.text_service_url + R"("})"));
}

} // namespace
