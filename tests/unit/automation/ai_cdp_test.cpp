/*
 * Checks the parts of the AI chat automation that need no browser: choosing site and model from a
 * client name, cutting text at UTF-8 boundaries, and putting a prompt into the fill script. The
 * scripts are examined as text and are not run. The three tests are independent of each other.
 */
#include "automation/ai_cdp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(AiSites, NamesResolveToTheirSiteAndModel) {
    // Passing addresses in lets the rows compare chat_url and login_url with known values; the
    // calls further down omit them and get the built-in ones.
    const AiSiteUrls urls{"http://127.0.0.1:1/doubao", "http://127.0.0.1:1/deepseek"};
    struct Case {
        std::string name;
        std::string site;
        // Matching ignores ASCII case and finds the name anywhere in the text, so "Doubao-Pro"
        // still resolves. An empty or unknown name falls back to DeepSeek.
        std::string model;
    } cases[] = {
        {"豆包", "豆包", "doubao-chat"},
        {"DOUBAO", "豆包", "doubao-chat"},
        {"Doubao-Pro", "豆包", "doubao-chat"},
        {"我的豆包助手", "豆包", "doubao-chat"},
        {"DeepSeek", "DeepSeek", "deepseek-v4-flash"},
        {"deepseek", "DeepSeek", "deepseek-v4-flash"},
        {"", "DeepSeek", "deepseek-v4-flash"},
        {"Kimi", "DeepSeek", "deepseek-v4-flash"},
    };
    for (const auto& c : cases) {
        const AiSite site = ai_cdp::resolve_ai_site(c.name, urls);
        EXPECT_EQ(site.name, c.site) << c.name;
        const auto& url = c.site == "豆包" ? urls.doubao : urls.deepseek;
        EXPECT_EQ(site.chat_url, url) << c.name;
        EXPECT_EQ(site.login_url, url) << c.name;
        EXPECT_EQ(ai_cdp::model_id_for_client(c.name), c.model) << c.name;
    }
    const AiSite real = ai_cdp::resolve_ai_site("豆包");
    EXPECT_EQ(real.chat_url.size(), 28u);
    EXPECT_EQ(ai_cdp::resolve_ai_site("x").chat_url.size(), 26u);
}

TEST(AiSites, TruncationKeepsWholeCharacters) {
    std::string chinese;
    for (int i = 0; i < 200; ++i) {
        chinese += "文";
    }
    // The character takes three bytes in UTF-8. A limit of 500 holds 166 whole ones, 498 bytes,
    // and the two spare bytes are dropped instead of leaving a partial character.
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary(chinese, 500).size(), 498u);
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary(chinese, 600), chinese);
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary(chinese, chinese.size()), chinese);
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary("文", 2), "");
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary("ab文", 4), "ab");
    EXPECT_EQ(ai_cdp::truncate_at_char_boundary("abc", 0), "");

    // The answer is whether the index lies on a boundary, not a rounded index. In this four-byte
    // text 1 is inside the first character, 3 is the start of "a", and 4 is the end, which counts
    // as a boundary.
    EXPECT_TRUE(ai_cdp::floor_char_boundary("文a", 0));
    EXPECT_FALSE(ai_cdp::floor_char_boundary("文a", 1));
    EXPECT_TRUE(ai_cdp::floor_char_boundary("文a", 3));
    EXPECT_TRUE(ai_cdp::floor_char_boundary("文a", 4));
}

TEST(AiSites, ThePromptIsPlacedOnceAsAStringLiteral) {
    // The prompt holds characters that need escaping, sequences that replacement or format
    // functions treat specially, and the placeholder itself. Filling must insert it literally and
    // must not scan the inserted text again.
    const std::string prompt = "a \"quote\" \\ \n $& {} __PROMPT_JSON__ \u2028 end";
    const auto script = ai_cdp::fill_script(prompt);
    ASSERT_TRUE(script);
    const std::string literal = nlohmann::json(prompt).dump();
    EXPECT_NE(script->find("var prompt = " + literal + ";"), std::string::npos);
    // Only the prompt's own copy of the placeholder is left.
    EXPECT_EQ(script->find("__PROMPT_JSON__"), script->find(literal) + literal.find("__PROMPT"));
    EXPECT_EQ(std::string(ai_cdp::FILL_JS).find("__PROMPT_JSON__"),
              std::string(ai_cdp::FILL_JS).rfind("__PROMPT_JSON__"));
    // These bytes are not valid UTF-8, which nlohmann::json refuses to dump by default; the
    // failure has to arrive as an empty result, not as an exception.
    EXPECT_FALSE(ai_cdp::fill_script("\xff\xfe"));
    for (const auto script_text : {ai_cdp::FILL_JS, ai_cdp::SEND_JS, ai_cdp::POLL_JS,
                                   ai_cdp::EXTRACT_JS, ai_cdp::LOGIN_CHECK_JS}) {
        EXPECT_TRUE(script_text.starts_with("\n(function"));
        EXPECT_FALSE(script_text.find("@include") != std::string_view::npos);
    }
}
