#include "core/text_checks.h"

#include <gtest/gtest.h>

namespace {

// A name that holds a line break must stay on its own line when it is logged.
TEST(TextChecks, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"evil\n  [OK] fake.html", "evil\\n  [OK] fake.html"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
        {"图片 name.png", "图片 name.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_checks::escape_controls(c.text), c.shown);
    }
}

} // namespace
