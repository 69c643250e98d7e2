/*
 * Runs markup and link values through the sanitiser and compares the strings that come back. The
 * broad behaviour comes from a shared JSON case list, while the tests here pin address filtering,
 * escaping on output and the fallback for markup nested too deeply.
 */
#include "analysis/html_sanitizer.h"
#include "support/sanitizer_cases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The page's sanitiser answers the same cases in the real engine; both must hold them.
TEST(HtmlSanitizer, KeepsStructureAndDropsEverythingThatRunsLikeThePageSanitiser) {
    const nlohmann::json cases = sanitizer_cases();
    // An empty case list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& each : cases) {
        expect_sanitised_as_the_case_says(each,
                                          html_sanitizer::clean(each["html"].get<std::string>()));
    }
}

TEST(HtmlSanitizer, TakesOnlyAbsoluteWebAddresses) {
    // Blanks and control characters around the address go, and so do a line feed or tab inside it,
    // before the scheme is judged; otherwise a split javascript scheme would slip by. The scheme
    // keeps its letter case, and an address without a host gives an empty string.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://site.test/a?b=1&c=2", "https://site.test/a?b=1&c=2"},
        {" \x01HTTP://site.test/x\t ", "HTTP://site.test/x"},
        {"ht\ntp://site.test/", "http://site.test/"},
        {"http:site.test", "http:site.test"},
        {"javascript:alert(1)", ""},
        {"java\tscript:alert(1)", ""},
        {"data:text/html,x", ""},
        {"/relative", ""},
        {"//site.test/protocol-relative", ""},
        {"https://", ""},
        {"http:///?x", ""},
        {"", ""},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(html_sanitizer::web_url(value), expected) << value;
    }
}

TEST(HtmlSanitizer, EscapesTextAndAttributeValuesAsTheyAreWrittenBack) {
    EXPECT_EQ(html_sanitizer::clean("<p title='a\"b&amp;c'>x &lt;y&gt; &amp;&nbsp;z</p>"),
              "<p title=\"a&quot;b&amp;c\">x &lt;y&gt; &amp;&nbsp;z</p>");
    // A leading line feed of preformatted text survives a second parse.
    const std::string pre = html_sanitizer::clean("<pre>\n\ncode</pre>");
    // An HTML parser drops the first line feed after a pre tag, so the writer has to put one back.
    EXPECT_EQ(pre, "<pre>\n\ncode</pre>");
    EXPECT_EQ(html_sanitizer::clean(pre), pre);
    // Markup that parses into a head keeps only what lands in the body.
    EXPECT_EQ(html_sanitizer::clean("<title>t</title><p>a</p><!-- note -->"), "<p>a</p>");
}

TEST(HtmlSanitizer, ReturnsMarkupNestedTooDeeplyAsEscapedText) {
    std::string deep;
    // The <= makes one div more than the limit allows.
    for (std::size_t level = 0; level <= html_sanitizer::max_nesting_depth; ++level) {
        deep += "<div>";
    }
    deep += "<script>x</script>";
    const std::string output = html_sanitizer::clean(deep);
    EXPECT_EQ(output.find('<'), std::string::npos);
    EXPECT_NE(output.find("&lt;script&gt;x"), std::string::npos);
}

} // namespace
