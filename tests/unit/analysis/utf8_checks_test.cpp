#include "analysis/unicode_text.h"
#include "core/text_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The strict check and the lossy repair share one decoder: what one rejects, the other
// replaces with U+FFFD, byte by byte.
TEST(Utf8Checks, StrictCheckAndLossyRepairAgree) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"网站 \xC2\xA0 \xF0\x9F\x98\x80", true, "网站 \xC2\xA0 \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, fffd + fffd},                       // overlong "/"
        {"\xE0\x80\xAF", false, fffd + fffd + fffd},            // overlong, three bytes
        {"\xED\xA0\x80", false, fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xF0\x80\x80\xAF", false, fffd + fffd + fffd + fffd}, // overlong, four bytes
        {"a\xE7\xBD", false, "a" + fffd + fffd},                // cut short at the end
        {"\xCD\xF8\xD5\xBE", false, fffd + fffd + "\xD5\xBE"},  // GBK text
        {"\x80x", false, fffd + "x"},                           // stray continuation
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"}, // highest
    };
    for (const Case& test : cases) {
        EXPECT_EQ(text_checks::is_valid_utf8(test.bytes), test.valid) << test.bytes;
        EXPECT_EQ(unicode_text::lossy_utf8(test.bytes), test.repaired) << test.bytes;
    }
}

// A lone lead byte at the end can decode to a space character; trimming must stop at the end
// of the text instead of stepping past it.
TEST(Utf8Checks, TrimmingTextCutShortInsideASequenceStaysWithinIt) {
    EXPECT_NO_THROW(unicode_text::trim("\xC9"));
    EXPECT_NO_THROW(unicode_text::trim("a\xC9"));
    EXPECT_EQ(unicode_text::trim("  \xE3\x80\x80x\xE3\x80\x80 "), "x");
}

} // namespace
