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
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The failure for an answer whose first 500 bytes end in ASCII.
    const auto unfound = [&](const std::string& answer) -> std::expected<json, std::string> {
        return std::unexpected(none + answer.substr(0, 500));
    };
    const std::string deep_array = nested(100000);
    const std::string deep_answer = R"(结果 {"success":)" + nested(100000) + "}";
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
        // A stray quotation mark in the prose between two objects.
        {R"({坏的} 他说"好 {"success":true})", json{{"success", true}}},
        // A quotation mark inside a broken object: the answer after it is read as text
        // from there on, not as the inside of a string.
        {R"({"note": 他说"好 {"content":"c"} 完)", json{{"content", "c"}}},
        {R"(转义 \{"success":1})", json{{"success", 1}}},
        {R"({"a":"{", "success":1} 后)", json{{"a", "{"}, {"success", 1}}},
        // Deeper than any answer may nest: an error, never a stack overflow.
        {deep_array, unfound(deep_array)},
        {deep_answer, unfound(deep_answer)},
        // Too deep as a whole, the answer inside stands on its own; at the limit it is whole.
        {R"(结果 {"content":{"success":)" + nested(127) + "}}",
         json::parse(R"({"success":)" + nested(127) + "}")},
        {R"(结果 {"content":{"success":)" + nested(126) + "}}",
         json::parse(R"({"content":{"success":)" + nested(126) + "}}")},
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

namespace {

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int count = 0; count < times; ++count) {
        text += piece;
    }
    return text;
}

} // namespace

// Long runs of braces that never make an answer, each followed by the real answer: the search
// reads past them to it. How the search's time grows with such text is measured by
// bench/answer_search_bench.
TEST(RegressionManager, TheAnswerIsFoundBehindLongRunsOfBraces) {
    constexpr int n = 40000;
    const std::string runs[] = {
        std::string(n, '{'),
        repeated(R"({"a":)", n),
        repeated(R"({"a":[)", n) + repeated("]}", n),
        repeated(R"({"a":{"b":1}}x)", n),
        repeated("{\"", n),
        repeated(R"({"s":"{)", n) + repeated("\"", n),
        "{" + repeated(R"("k":"v",)", n) + "x}",
        // Every object of the nest breaks at the same byte, after the long string.
        "x " + repeated(R"({"k":)", 127) + "\"" + std::string(n, 'a') + "\" x" +
            std::string(127, '}'),
    };
    const json expected = {{"success", true}};
    for (std::size_t index = 0; index < std::size(runs); ++index) {
        const auto found =
            regression_manager::extract_json_answer(runs[index] + R"( 结果 {"success":true})");
        ASSERT_TRUE(found.has_value()) << "run " << index;
        EXPECT_EQ(*found, expected) << "run " << index;
    }
}

// An object that breaks tells the search that the objects nested in it and still open where it
// broke break there too; every other object inside it is still a candidate of its own.
TEST(RegressionManager, ObjectsInsideABrokenOneAreSkippedOnlyWhenTheyBreakWithIt) {
    const std::string none = "无法从AI响应中提取有效JSON，响应前500字符: ";
    const struct {
        std::string answer;
        std::expected<json, std::string> value;
    } cases[] = {
        // Closed before the break: a whole answer.
        {R"({"k":{"content":"c"}, x})", json{{"content", "c"}}},
        {R"({"k":[{"success":1}] x})", json{{"success", 1}}},
        // Still open where the outer one broke: broken too.
        {R"({"k":{"content":"c" x}})", std::unexpected(none + R"({"k":{"content":"c" x}})")},
        {R"({"k":{"content":"c" x}} {"success":2})", json{{"success", 2}}},
        // The break is the "{" itself, or a token that ends on it: the inner one starts there.
        {R"({"a" {"content":1}})", json{{"content", 1}}},
        {R"({"k":tru{"content":1}})", json{{"content", 1}}},
        {R"({"k":-{"content":1}})", json{{"content", 1}}},
        {R"({"k":1.{"content":1}})", json{{"content", 1}}},
        // A string the outer one broke in: the "{" inside it is no object of the outer one.
        {R"({"a":"{"content":1} x"})", json{{"content", 1}}},
        {R"({"a":"\x{"content":1}"})", json{{"content", 1}}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(regression_manager::extract_json_answer(each.answer), each.value) << each.answer;
    }
}
