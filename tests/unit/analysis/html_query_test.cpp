/*
 * Checks how deep nesting_depth finds raw HTML to be nested, and that a parsed Document can be
 * queried and freed however deep it goes. The depth tests work on plain strings and need no parse;
 * the last one takes the full path from source through selector to text content. The repeat helper
 * builds the large inputs.
 */
#include "analysis/html_query.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

TEST(HtmlQuery, NestingDepthCountsElementsAsTheParserNestsThem) {
    struct Case {
        const char* name;
        std::string source;
        std::size_t depth;
    };
    // The depth is the deepest point reached, not the depth at the end: in the enclosed-tags case
    // div, span and b make 3 before the end tag closes them all. In the table case each round adds
    // div and table, because the end tag cannot reach past the open table, so 5 rounds give 10.
    const std::vector<Case> cases = {
        {"plain nesting", "<html><body><div><span>x</span></div></body></html>", 4},
        {"siblings do not add up", "<div></div><div></div><DIV></Div>", 1},
        {"void and self-closing elements", "<div><br><img src=a><hr/><input></div>", 1},
        {"elements that close themselves", "<ul><li>a<li>b<li><p>c<p>d<p>e</ul>", 1},
        {"an end tag closes what it encloses", "<div><span><b></div><div>", 3},
        {"stray end tags", "</div></span><div></p>", 1},
        {"markup inside raw text", "<script>if (a<b) '<div><div>'</script><style><i></style>", 0},
        {"raw text ends at its own end tag only", "<title></div><div></TITLE><div>", 1},
        {"comments and declarations", "<!DOCTYPE html><!-- <div><div> --><?xml?><div>", 1},
        {"quoted attribute values", "<div title=\"a>b\" data-x='<div>'><div>", 2},
        {"self-closing in svg", "<div><svg><path/><g/><g></g></svg></div>", 3},
        {"end tags do not cross a table", repeat("<div><table><td></div>", 5), 10},
        {"unclosed elements", repeat("<font>", 50), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_query::nesting_depth(c.source, 1000), c.depth);
    }
}

TEST(HtmlQuery, NestingDepthStopsCountingAboveTheLimit) {
    // Counting gives up one past the limit, so 101 means "more than 100" and not the real depth.
    EXPECT_EQ(html_query::nesting_depth(repeat("<span>", 300'000), 100), 101u);
}

// gumbo's own tree destruction recurses once per level and overflows the stack here.
TEST(HtmlQuery, ADeeplyNestedDocumentIsParsedAndFreedWithoutExhaustingTheStack) {
    const std::string source = repeat("<span>", 300'000) + "<h1>deep</h1>";
    const html_query::Document document(source);
    const html_query::Selector heading{.tag = "h1"};
    // The braces pass a pointer and a count of one, so found has a single entry, the matches of
    // heading.
    const auto found = document.select_each({&heading, 1});
    ASSERT_EQ(found[0].size(), 1u);
    EXPECT_EQ(html_query::text_content(found[0][0]), "deep");
}

} // namespace
