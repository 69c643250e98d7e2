/*
 * Checks how JSON text and already parsed JSON values become typed records, and which messages
 * come back when they do not. The table tests send their texts through outcome(), which flattens a
 * decode into "ok" or "error: " plus the message, so that success and failure compare as plain
 * strings; other tests compare the decoded records themselves. The last two tests go below the
 * records to the reader, its nesting limit and the place it gives for a fault. The tests share no
 * state, so they can run in any order.
 */
#include "core/strict_json.h"
#include "storage/api_records.h"
#include "storage/guard_records.h"

#include <gtest/gtest.h>

namespace {

// The decoded record, or the error's message.
template <typename Record> std::string outcome(const std::string& text) {
    auto decoded = strict_json::decode<Record>(text);
    if (!decoded) {
        // A wrong kind marks the test as failed, but the message is still returned for the
        // caller's comparison. An ASSERT cannot stand here, because it returns without a value and
        // this function returns a string.
        EXPECT_EQ(decoded.error().kind(), AppError::Kind::Json);
        return "error: " + decoded.error().message();
    }
    return "ok";
}

struct DecodeCase {
    std::string text;
    std::string expected; // "ok" or "error: " and the message (a prefix for reader errors)
};

} // namespace

// In this record `success` is required, while `content` may be missing or null. Unknown fields are
// skipped even when repeated; a known field given twice is an error. The record may also be
// written as an array of its fields in order: [true,null] fills both, [true] fails with length 1
// and [true,null,3] with length 3. Integers are taken from integer notation: 12.0 and 1e2 are
// floating point, and 9223372036854775808 is one above the largest i64. A parse error's column
// counts from 1, so the stray x after the 16-byte object and a space is column 18.
TEST(StrictJson, KeywordResponseFollowsTheDecodingRules) {
    const std::vector<DecodeCase> cases = {
        {R"({"success":true})", "ok"},
        {R"(  {"success":true,"content":null,"extra":[1,{"x":2}]} )", "ok"},
        {R"({"content":{}})", "error: missing field `success`"},
        {R"({"success":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"success":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"success":true,"success":false})", "error: duplicate field `success`"},
        {R"({"success":true,"other":1,"other":2})", "ok"},
        // The repeats inside a replaced unknown value belong to that value only.
        {R"({"x":{"keyword":1,"keyword":2},"x":0,"success":true,"content":{"keyword":"k"}})", "ok"},
        {R"([true,null])", "ok"},
        {R"([true])",
         "error: invalid length 1, expected struct ApiKeywordResponse with 2 elements"},
        {R"([true,null,3])", "error: invalid length 3, expected fewer elements in array"},
        {R"("text")", "error: invalid type: string \"text\", expected struct ApiKeywordResponse"},
        {R"({"success":true,"content":{"competition":{"page_count":12.0}}})",
         "error: invalid type: floating point `12.0`, expected i64"},
        {R"({"success":true,"content":{"competition":{"page_count":"12"}}})",
         "error: invalid type: string \"12\", expected i64"},
        {R"({"success":true,"content":{"competition":{"page_count":1e2}}})",
         "error: invalid type: floating point `100.0`, expected i64"},
        {R"({"success":true,"content":{"competition":{"page_count":9223372036854775808}}})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"success":true,"content":{"competition":[1,2]}})",
         "error: invalid length 2, expected struct ApiCompetition with 3 elements"},
        {R"({"success":true,"content":{"competition":{"level":"高","level":"低"}}})",
         "error: duplicate field `level`"},
        {R"({"success":true,"content":{"longtail_suggestions":{}}})",
         "error: invalid type: map, expected a sequence"},
        {R"({"success":true,"content":{"longtail_suggestions":null}})",
         "error: invalid type: null, expected a sequence"},
        {R"({"success":true} x)", "error: parse error at line 1, column 18: syntax error"},
        {R"({"success":true}{})", "error: parse error at line 1, column 17: syntax error"},
        {R"({"success":true,})", "error: parse error at line 1, column 17: syntax error"},
        {"", "error: parse error at line 1, column 1: syntax error"},
        {std::string(200, '[') + std::string(200, ']'), "error: recursion limit exceeded"},
    };
    for (const auto& each : cases) {
        // A prefix is enough for reader errors, whose full text goes on after "syntax error". It
        // does not weaken the "ok" rows, because outcome() gives either exactly "ok" or a text
        // that begins with "error: ".
        EXPECT_TRUE(outcome<ApiKeywordResponse>(each.text).starts_with(each.expected))
            << each.text << "\n  gave: " << outcome<ApiKeywordResponse>(each.text);
    }
}

TEST(StrictJson, KeywordContentDecodesEveryPart) {
    const auto reply = strict_json::decode<ApiKeywordResponse>(R"({
        "success": true,
        "content": {
            "competition": {"level": "high", "page_count": -3, "page_count_text": "少"},
            "keyword": "优化",
            "longtail_suggestions": [{"term": "网站优化"}, ["易", null]],
            "search_volume": {"range": "1K-10K", "range_max": 10000}
        }
    })");
    ASSERT_TRUE(reply) << reply.error().message();
    ApiKeywordContent expected;
    expected.competition = ApiCompetition{"high", -3, "少"};
    expected.keyword = "优化";
    // The two suggestions are written in different forms. The object names `term`, the second
    // member, and leaves the first empty; the array fills by position, so "易" lands in the first
    // member and null leaves `term` empty.
    expected.longtail_suggestions = {{std::nullopt, "网站优化"}, {"易", std::nullopt}};
    expected.search_volume = ApiSearchVolume{"1K-10K", 10000, std::nullopt, std::nullopt};
    EXPECT_EQ(reply->content, expected);
}

// A null is refused as a list element and a boolean is refused where a string is due, although a
// null in place of the whole `web` list is accepted below.
TEST(StrictJson, SearchContentListsAreStrict) {
    const std::vector<DecodeCase> cases = {
        {R"({"success":true,"content":{"results":["a",null]}})",
         "error: invalid type: null, expected a string"},
        {R"({"success":true,"content":{"ok":true}})",
         "error: invalid type: boolean `true`, expected a string"},
        {R"({"success":true,"content":{"web":[{"name":"甲","url":"https://a.test"}],"ok":"1"}})",
         "ok"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome<ApiSearchResponse>(each.text), each.expected) << each.text;
    }
    auto empty_web =
        strict_json::decode<ApiSearchResponse>(R"({"success":true,"content":{"web":[]}})");
    ASSERT_TRUE(empty_web);
    // An empty list and a null stay distinct: [] gives a list with no elements, null gives no
    // list.
    EXPECT_EQ(empty_web->content->web, std::vector<ApiWebResult>{});
    auto null_web =
        strict_json::decode<ApiSearchResponse>(R"({"success":false,"content":{"web":null}})");
    ASSERT_TRUE(null_web);
    EXPECT_FALSE(null_web->success);
    EXPECT_EQ(null_web->content->web, std::nullopt);
}

TEST(StrictJson, DevelopResponseKeepsContentOfAnyKind) {
    for (const std::string content :
         {R"("文章")", R"({"b":1,"a":[true]})", "[1,2]", "3.5", "false"}) {
        auto reply = strict_json::decode<DevelopApiResponse>(R"({"success":true,"content":)" +
                                                             content + "}");
        ASSERT_TRUE(reply) << content;
        EXPECT_EQ(reply->content, nlohmann::json::parse(content));
    }
    // A null content reads as absent, not as a JSON null held in the optional.
    auto absent = strict_json::decode<DevelopApiResponse>(R"({"success":false,"content":null})");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->content, std::nullopt);
}

// An element that does not decode is dropped without failing the list: 5 is no record, a null
// `keywords` is no string, and four array elements are too many for three fields. Fields left out
// become empty strings, and a short array such as ["a", "b"] is accepted here, unlike [true] for
// the keyword response.
TEST(StrictJson, InspirationIdeasSkipElementsThatDoNotDecode) {
    const auto content = nlohmann::json::parse(R"([
        {"hot_event": "新闻"},
        5,
        {"keywords": null},
        {"keywords": "词", "unknown": 1},
        ["a", "b"],
        ["a", "b", "c", "d"]
    ])");
    EXPECT_EQ(read_inspiration_items(content),
              (std::vector<InspirationItem>{{"新闻", "", ""}, {"", "词", ""}, {"a", "b", ""}}));
    // An array in which nothing decodes gives an empty list; content that is not an array gives no
    // list, as the next check shows.
    EXPECT_EQ(read_inspiration_items(nlohmann::json::parse("[1, null]")),
              std::vector<InspirationItem>{});
    EXPECT_EQ(read_inspiration_items(nlohmann::json::parse(R"({"hot_event":"x"})")), std::nullopt);
}

TEST(StrictJson, GuardRulesAreWrittenCompactlyInFieldOrder) {
    const RateRule rate{"/api", 10, 20, "per_ip", ""};
    EXPECT_EQ(rate.serialize(),
              R"({"path":"/api","rate":10,"burst":20,"ip_scope":"per_ip","target_ip":""})");
    // The note holds a quote and a line break, which must come out escaped, while the Chinese
    // characters are written as they are.
    const IpRule rule{"1.2.3.4", "扫描\"器\"\n", "/"};
    EXPECT_EQ(rule.serialize(), R"({"ip":"1.2.3.4","note":"扫描\"器\"\n","location":"/"})");
    EXPECT_EQ(strict_json::write(IpRule::to_json_values({})), "[]");
    EXPECT_EQ(
        strict_json::write(RateRule::to_json_values({rate, {"/", 1, 0, "specific", "5.6.7.8"}})),
        R"([{"path":"/api","rate":10,"burst":20,"ip_scope":"per_ip","target_ip":""},)"
        R"({"path":"/","rate":1,"burst":0,"ip_scope":"specific","target_ip":"5.6.7.8"}])");
    // What is written reads back as the same record.
    EXPECT_EQ(strict_json::decode<RateRule>(rate.serialize()), rate);
    EXPECT_EQ(strict_json::decode<IpRule>(rule.serialize()), rule);
    // -1 is an integer, so the type is right and the message speaks of an invalid value: it lies
    // outside u32.
    EXPECT_EQ(outcome<RateRule>(R"({"path":"/","rate":-1,"burst":0,"ip_scope":"","target_ip":""})"),
              "error: invalid value: integer `-1`, expected u32");
}

TEST(StrictJson, AlreadyParsedValuesDecodeByTheSameRules) {
    auto value = nlohmann::json::parse(R"({"success":true,"content":{"keyword":7}})");
    auto decoded = strict_json::decode_value<ApiKeywordResponse>(value);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), AppError::json("invalid type: integer `7`, expected a string"));

    // Numbers built in code are signed integers; they read as the parsed ones do.
    const nlohmann::json built = {
        {"path", "/"}, {"rate", 10}, {"burst", 0}, {"ip_scope", "per_ip"}, {"target_ip", ""}};
    EXPECT_EQ(strict_json::decode_value<RateRule>(built), (RateRule{"/", 10, 0, "per_ip", ""}));
    // 1 << 32 is 4294967296, one above the largest u32. The cast makes the shift 64 bits wide,
    // since shifting an int that far is undefined.
    EXPECT_FALSE(strict_json::decode_value<RateRule>(
        nlohmann::json::array({"/", int64_t{1} << 32, 0, "per_ip", ""})));
}

// Arrays and objects nest at most 128 deep: 128 levels are read, 129 refused.
TEST(StrictJson, ValuesNestAtMost128LevelsDeep) {
    const auto arrays = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The loop opens depth - 1 objects and the final {} is the innermost one: depth 3 gives
    // {"a":{"a":{}}}. The depth must be at least 1, or depth - 1 wraps around.
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t level = 1; level < depth; ++level) {
            text += R"({"a":)";
        }
        return text + "{}" + std::string(depth - 1, '}');
    };
    // One object around depth - 1 arrays, which shows that both kinds count towards the same
    // limit.
    const auto mixed = [&](std::size_t depth) { return R"({"a":)" + arrays(depth - 1) + "}"; };
    // The unary plus turns the two lambdas, which capture nothing, into function pointers of one
    // type, so that one list can hold both. `mixed` captures `arrays` and has no such conversion,
    // so it is called by name.
    for (const auto& shape : {+arrays, +objects}) {
        for (const std::string& text : {shape(128), mixed(128)}) {
            EXPECT_TRUE(strict_json::parse_value(text)) << text;
            EXPECT_TRUE(strict_json::parse(text)) << text;
        }
    }
    for (const std::string& text : {arrays(129), objects(129), mixed(129)}) {
        const auto value = strict_json::parse_value_or_fault(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().error, AppError::json("recursion limit exceeded"));
        EXPECT_EQ(value.error().bytes_read, std::nullopt) << "too deep is no fault of a byte";
        ASSERT_FALSE(strict_json::parse(text));
    }
}

// A text that is not JSON: the last byte the reader took is the one that broke it.
TEST(StrictJson, AFaultIsPlacedAtTheLastByteRead) {
    const std::pair<std::string, char> cases[] = {
        {R"({"a":1 x})", 'x'},  {R"({"a":tru})", '}'},        {R"({"a":-})", '}'},
        {R"({"a":"\q"})", 'q'}, {R"({"a" {}})", '{'},         {R"({"a":1,})", '}'},
        {R"([1,2]])", ']'},     {"{\"a\":\"\x01\"}", '\x01'},
    };
    for (const auto& [text, fault] : cases) {
        const auto value = strict_json::parse_value_or_fault(text);
        ASSERT_FALSE(value) << text;
        ASSERT_TRUE(value.error().bytes_read) << text;
        const std::size_t read = *value.error().bytes_read;
        // The byte that broke the text is included in the count, so its index is read - 1. For
        // {"a":tru} nine bytes are read and text[8] is the closing brace, found where an e was
        // due. A count of 0 would make the index wrap, hence the check before it is used.
        ASSERT_GT(read, 0u) << text;
        ASSERT_LE(read, text.size()) << text;
        EXPECT_EQ(text[read - 1], fault) << text << " read " << read;
    }
}
