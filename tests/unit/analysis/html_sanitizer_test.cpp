#include "analysis/html_sanitizer.h"
#include "core/text_checks.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The page's sanitiser answers the same cases in the real engine; both must hold them.
TEST(HtmlSanitizer, KeepsStructureAndDropsEverythingThatRunsLikeThePageSanitiser) {
    std::ifstream file(VELMORA_SOURCE_DIR "/tests/fixtures/html_sanitizer_cases.json");
    const nlohmann::json cases = nlohmann::json::parse(file);
    ASSERT_FALSE(cases.empty());
    for (const auto& each : cases) {
        const std::string output = html_sanitizer::clean(each["html"].get<std::string>());
        const std::string lower = text_checks::ascii_lower(output);
        for (const std::string kept : each["contains"]) {
            EXPECT_NE(output.find(kept), std::string::npos)
                << each["name"] << ": " << kept << "\n  in: " << output;
        }
        for (const std::string dropped : each["absent"]) {
            EXPECT_EQ(lower.find(dropped), std::string::npos)
                << each["name"] << ": " << dropped << "\n  in: " << output;
        }
    }
}

TEST(HtmlSanitizer, TakesOnlyAbsoluteWebAddresses) {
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
    EXPECT_EQ(pre, "<pre>\n\ncode</pre>");
    EXPECT_EQ(html_sanitizer::clean(pre), pre);
    // Markup that parses into a head keeps only what lands in the body.
    EXPECT_EQ(html_sanitizer::clean("<title>t</title><p>a</p><!-- note -->"), "<p>a</p>");
}

TEST(HtmlSanitizer, ReturnsMarkupNestedTooDeeplyAsEscapedText) {
    std::string deep;
    for (std::size_t level = 0; level <= html_sanitizer::max_nesting_depth; ++level) {
        deep += "<div>";
    }
    deep += "<script>x</script>";
    const std::string output = html_sanitizer::clean(deep);
    EXPECT_EQ(output.find('<'), std::string::npos);
    EXPECT_NE(output.find("&lt;script&gt;x"), std::string::npos);
}

} // namespace
