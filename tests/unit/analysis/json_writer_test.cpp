/*
 * Compares the text built by JsonWriter with JSON that is known to be right. Scalars are checked
 * against the dump of nlohmann::json, and nested structures against literal strings. The callers
 * write no commas themselves, so the tests also prove that the writer places them.
 */
#include "analysis/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace {

// The writer must produce exactly what nlohmann::json's compact dump() produces.
TEST(JsonWriter, ScalarsMatchTheLibrarysDump) {
    // Control characters and the zero byte are built with an explicit length, because a string
    // made from a plain literal would end at the first zero byte.
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "quote \" and backslash \\",
                                            "\b\f\n\r\t",
                                            std::string("\x01\x1f\x7f", 3),
                                            std::string(1, '\0'),
                                            "网站优化；标题",
                                            "emoji \xF0\x9F\x98\x80",
                                            "/slash/"};
    for (const std::string& text : texts) {
        JsonWriter writer;
        writer.value(text);
        EXPECT_EQ(writer.text(), nlohmann::json(text).dump()) << text;
    }
    // The values cover whole numbers, which keep a decimal part as in 30.0, and magnitudes that
    // switch to exponents.
    const std::vector<double> numbers = {0.0,   30.0, 72.8, 42.86, 0.1,
                                         100.0, -0.5, 1e21, 1e-7,  12.345678901234567};
    for (const double number : numbers) {
        JsonWriter writer;
        writer.value(number);
        EXPECT_EQ(writer.text(), nlohmann::json(number).dump()) << number;
    }
    JsonWriter integers;
    integers.begin_array();
    integers.value(std::int64_t{-9});
    // This value does not fit a signed 64-bit integer, so it fails if unsigned numbers take the
    // signed path.
    integers.value(std::numeric_limits<std::uint64_t>::max());
    integers.value(true);
    integers.null();
    integers.end_array();
    EXPECT_EQ(integers.text(), "[-9,18446744073709551615,true,null]");
}

TEST(JsonWriter, NestsObjectsAndArraysWithCommas) {
    JsonWriter writer;
    writer.begin_object();
    writer.field("a", std::int64_t{1});
    // The value of a key may be a whole array. Inside it, a closed object or array counts as an
    // element, so a comma must follow it.
    writer.key("b");
    writer.begin_array();
    writer.begin_object();
    writer.end_object();
    writer.begin_array();
    writer.end_array();
    writer.value("x");
    writer.end_array();
    writer.key("c");
    writer.begin_object();
    writer.field("d", false);
    writer.end_object();
    writer.end_object();
    EXPECT_EQ(writer.text(), R"({"a":1,"b":[{},[],"x"],"c":{"d":false}})");
}

} // namespace
