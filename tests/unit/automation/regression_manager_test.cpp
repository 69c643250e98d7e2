#include "automation/regression_manager.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(RegressionManager, StagesHaveTheirRankThresholds) {
    const std::pair<std::string, std::string> cases[] = {
        {"web_complete_01", "50"}, {"web_complete_02", "10"}, {"web_complete_03", "10"},
        {"web_complete_04", "3"},  {"web_complete_05", "50"}, {"", "50"},
    };
    for (const auto& [stage_type, threshold] : cases) {
        EXPECT_EQ(regression_manager::threshold_for_stage(stage_type), threshold) << stage_type;
    }
}

TEST(RegressionManager, JsonAnswersAreFoundInProseFencesAndAfterOtherObjects) {
    const std::string none = "无法从AI响应中提取有效JSON，响应前500字符: ";
    const struct {
        std::string answer;
        std::expected<json, std::string> value;
    } cases[] = {
        {R"( {"success":true,"content":["a"]} )", json{{"success", true}, {"content", {"a"}}}},
        {" 42\n", json(42)},
        {"结果如下：\n```json\n{\"success\":false,\"content\":[]}\n```\n以上",
         json{{"success", false}, {"content", json::array()}}},
        {"```json {坏的} ``` 然后 {\"content\":1}", json{{"content", 1}}},
        {R"(分析完成 {"success":true,"content":["1.a}b"]} 谢谢)",
         json{{"success", true}, {"content", {"1.a}b"}}}},
        {R"(说明 {"content":"a\"}"} 完)", json{{"content", "a\"}"}}},
        // A key-less object first, then the answer.
        {R"(先说明 {"note":"x"} 然后 {"success":true})", json{{"success", true}}},
        // An object that never closes does not hide the one inside it.
        {R"({ 未闭合 {"content":"c"})", json{{"content", "c"}}},
        // An answer nested in a key-less object is not taken on its own.
        {R"(前言 {"a":{"success":true}} 后记)",
         std::unexpected(none + R"(前言 {"a":{"success":true}} 后记)")},
        {"没有JSON", std::unexpected(none + "没有JSON")},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(regression_manager::extract_json_answer(each.answer), each.value) << each.answer;
    }

    // The message quotes at most 500 bytes and never splits a character.
    std::string long_answer;
    for (int i = 0; i < 300; ++i) {
        long_answer += "中";
    }
    std::string first_166;
    for (int i = 0; i < 166; ++i) {
        first_166 += "中";
    }
    EXPECT_EQ(regression_manager::extract_json_answer(long_answer),
              std::unexpected(none + first_166));
}
