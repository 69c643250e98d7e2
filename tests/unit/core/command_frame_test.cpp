/*
 * Covers both ends of a command call: reading typed arguments out of a JSON value, and packing the
 * outcome as JSON text or an error message. The readers do not convert between JSON kinds; a
 * missing key or a wrong kind gives an empty value or the caller's fallback. Results keep the key
 * order of the JSON type they were built from.
 */
#include "core/command_args.h"
#include "core/command_result.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

json args_with_id(std::string_view id_text) {
    return json::parse(std::string(R"({"id":)") + std::string(id_text) + "}");
}

} // namespace

TEST(CommandArgs, IntegerReadsOnlyJsonIntegersThatFitSigned64Bits) {
    struct Case {
        std::string_view id_json;
        std::optional<std::int64_t> expected;
    };
    // 9223372036854775808 is one above INT64_MAX, so it must be refused rather than wrap to a
    // negative id. 1e1 equals ten but parses as a floating-point number, and is refused like 12.0.
    for (const Case& c : {
             Case{"12", 12},
             Case{"-5", -5},
             Case{"0", 0},
             Case{"9223372036854775807", INT64_MAX},
             Case{"-9223372036854775808", INT64_MIN},
             Case{"9223372036854775808", std::nullopt},
             Case{"18446744073709551615", std::nullopt},
             Case{"12.0", std::nullopt},
             Case{"1e1", std::nullopt},
             Case{R"("12")", std::nullopt},
             Case{"true", std::nullopt},
             Case{"null", std::nullopt},
         }) {
        const json args = args_with_id(c.id_json);
        EXPECT_EQ(command_args::integer(args, "id"), c.expected) << c.id_json;
        // The fallback must apply in exactly the cases where integer() gives nothing; a real 0
        // stays 0 and does not turn into 7.
        EXPECT_EQ(command_args::integer_or(args, "id", 7), c.expected.value_or(7)) << c.id_json;
    }
}

TEST(CommandArgs, TextFlagNumberAndListKeepToTheirJsonKinds) {
    const json args = json::parse(R"({"s":" a ","n":3,"f":1.5,"t":true,"z":null,"l":[1],"o":{}})");
    EXPECT_EQ(command_args::text(args, "s"), " a ");
    for (const char* key : {"n", "t", "z", "l", "o", "missing"}) {
        EXPECT_EQ(command_args::text(args, key), "") << key;
    }
    EXPECT_TRUE(command_args::flag(args, "t"));
    for (const char* key : {"n", "s", "z", "missing"}) {
        EXPECT_FALSE(command_args::flag(args, key)) << key;
    }
    EXPECT_EQ(command_args::number(args, "f"), 1.5);
    // Unlike integer(), number() takes both JSON number types, so 3 reads as 3.0.
    EXPECT_EQ(command_args::number(args, "n"), 3.0);
    EXPECT_EQ(command_args::number(args, "s"), std::nullopt);
    ASSERT_NE(command_args::list(args, "l"), nullptr);
    EXPECT_EQ(command_args::list(args, "l")->size(), 1u);
    EXPECT_EQ(command_args::list(args, "o"), nullptr);
}

TEST(CommandArgs, ArgsThatAreNoObjectReadEveryKeyAsNull) {
    // The array holds an object that does have an id, which shows that the lookup does not descend
    // into elements.
    for (const json& args :
         {json::array({json::object({{"id", 1}})}), json("id"), json(), json(12)}) {
        EXPECT_TRUE(command_args::value(args, "id").is_null()) << args.dump();
        EXPECT_EQ(command_args::text(args, "id"), "");
        EXPECT_EQ(command_args::integer_or(args, "id"), 0);
        EXPECT_FALSE(command_args::flag(args, "id"));
        EXPECT_EQ(command_args::list(args, "id"), nullptr);
    }
}

TEST(CommandResult, SortsAssembledKeysAndKeepsRecordFieldOrder) {
    // nlohmann::json keeps object keys sorted by byte value, so the capital in "Alpha" comes
    // before "alpha" whatever the order of assignment.
    json assembled;
    assembled["zeta"] = 1;
    assembled["Alpha"] = "中文";
    assembled["alpha"] = nullptr;
    EXPECT_EQ(CommandResult::from_json(assembled),
              CommandResult::success(R"({"Alpha":"中文","alpha":null,"zeta":1})"));

    // ordered_json keeps insertion order, and from_json must not sort it on the way through.
    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    EXPECT_EQ(CommandResult::from_json(record).json_text(), R"({"zeta":1,"alpha":2})");
    EXPECT_EQ(CommandResult::empty().json_text(), "{}");
}

TEST(CommandResult, TextThatIsNotUtf8IsReplacedNotRefused) {
    // The lone byte 0xff is not valid UTF-8, and the library's default dump would throw on it. It
    // comes out as U+FFFD, the bytes EF BF BD.
    const CommandResult result = CommandResult::from_json(json{{"name", "a\xff"}});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.json_text(), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

TEST(CommandResult, FailureJoinsTheCommandPrefixAndTheErrorDisplay) {
    const CommandResult result =
        CommandResult::failure("获取任务列表失败: ", AppError::db("no such table: x"));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "获取任务列表失败: 数据库错误: no such table: x");
}
