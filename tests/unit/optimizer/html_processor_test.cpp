/*
 * Checks the code that fills in a page's missing SEO markup, partly through enhance, which runs
 * the whole sequence on one page, and partly through single steps that return the edited text with
 * an outcome or a count. The processor carries the site settings in and collects one message per
 * item. In these tests the page enhanced first is scored, and a page that follows on the same
 * processor gets markup without points or messages, so a test that checks scores starts with a new
 * processor. Whole pages are compared where the place or order of an insertion matters; elsewhere
 * one tag is searched for.
 */
#include "optimizer/html_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

using namespace html_processor;

namespace {

// Lacks every item the enhancer can add, yet has the html, head and body tags that serve as
// insertion points. The paragraph is in Chinese because lang="zh-CN" is added only to mainly
// Chinese text; with English text the lang item would be declined and the expected score would
// drop by 4.
constexpr std::string_view bare_page =
    "<html>\n<head>\n<title>Shop</title>\n</head>\n<body>\n<p>欢迎光临本店</p>\n"
    "<img src=\"a.jpg\">\n</body>\n</html>\n";

// Holds one instance of each scored item, so the enhancer must find nothing to do. The values
// differ from those it would write itself, for example lang="en" and charset in lower case, which
// shows that presence is what counts and not the content. There is no og:type either: the title
// and description are enough for Open Graph to pass as present.
constexpr std::string_view complete_page =
    "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Shop</title>\n"
    "<meta name=\"description\" content=\"d\">\n<meta name=\"keywords\" content=\"k\">\n"
    "<meta name=\"viewport\" content=\"v\">\n<meta property=\"og:title\" content=\"t\">\n"
    "<meta property=\"og:description\" content=\"d\">\n"
    "<meta name=\"twitter:card\" content=\"summary\">\n"
    "<link rel=\"canonical\" href=\"https://shop.example/\">\n"
    "<script type=\"application/ld+json\">{}</script>\n<link rel=\"icon\" href=\"f.ico\">\n"
    "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n"
    "<meta name=\"author\" content=\"me\">\n</head>\n<body>\n<h1>Shop</h1>\n"
    "<img src=\"a.jpg\" alt=\"a\" loading=\"lazy\">\n</body>\n</html>\n";

// Uses a fresh processor per call, so no state leaks between cases, and takes the title from the
// page as enhance's callers in the other tests do. Points and messages are dropped; tests that
// need them build their own processor.
std::string enhanced_text(std::string_view page, const std::string& site_url = "",
                          std::string_view path = "index.html") {
    HtmlProcessor processor;
    processor.site_url = site_url;
    return enhance(processor, page, extract_title(page), path).text;
}

} // namespace

// The match ignores case and allows attributes on the tag. The result keeps its entities and outer
// spaces, since decoding is left to the steps that use the title. An empty title gives the same
// fallback as a missing one, so the texts built from it are not blank.
TEST(HtmlProcessor, ExtractsTheFirstTitleAsWrittenOrUntitledPage) {
    EXPECT_EQ(extract_title("<TITLE lang=x> A &amp; B </TITLE><title>2</title>"), " A &amp; B ");
    EXPECT_EQ(extract_title("<title></title>"), "Untitled Page");
    EXPECT_EQ(extract_title("<p>no title</p>"), "Untitled Page");
}

TEST(HtmlProcessor, ScoringPageWithEverythingMissingGetsAllItemsAndEightyPoints) {
    HtmlProcessor processor;
    // Without this the favicon item is declined, which would cost 3 points and replace its
    // message.
    processor.site_has_favicon = true;
    const auto result = enhance(processor, bare_page, "Shop", "index.html");
    // The fourteen items after the alt line add up to 80: 10+5+5+10+5+5+15+5+4+4+3+3+3+3. The 5
    // points shown in the alt message are not part of this sum; the number of alts is returned
    // separately in alts_added.
    EXPECT_EQ(result.points, 80u);
    EXPECT_EQ(result.alts_added, 1u);
    const std::vector<std::string> expected{
        "✓ 补充 alt: 1 个 (+5)",     "✓ 补充 meta description (+10)", "✓ 补充 meta keywords (+5)",
        "✓ 补充 viewport (+5)",      "✓ 补充 Open Graph (+10)",       "✓ 补充 Twitter Card (+5)",
        "✓ 补充 Canonical URL (+5)", "✓ 补充 JSON-LD (+15)",          "✓ 补充 H1 标签 (+5)",
        "✓ 补充 lang 属性 (+4)",     "✓ 补充 charset (+4)",           "✓ 补充 favicon 链接 (+3)",
        "✓ 补充 lazy loading (+3)",  "✓ 补充 X-UA-Compatible (+3)",   "✓ 补充 author meta (+3)"};
    // Compared as a whole list, so the order of the steps is fixed too, with alt first and author
    // last.
    EXPECT_EQ(processor.seo_messages, expected);
    // Items placed before the head end stack up in the order of the steps, as each goes directly
    // in front of "</head>". Charset goes right after the head start tag and the h1 right after
    // the body start tag. With no site URL, the canonical link falls back to the file name and
    // JSON-LD to its default address.
    EXPECT_EQ(result.text,
              "<html lang=\"zh-CN\">\n<head>\n  <meta charset=\"UTF-8\">\n<title>Shop</title>\n"
              "  <meta name=\"description\" content=\"Shop\">\n"
              "  <meta name=\"keywords\" content=\"static website, optimization\">\n"
              "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
              "  <meta property=\"og:title\" content=\"Shop\">\n"
              "  <meta property=\"og:description\" content=\"Shop\">\n"
              "  <meta property=\"og:type\" content=\"website\">\n"
              "    <meta name=\"twitter:card\" content=\"summary_large_image\">\n"
              "  <link rel=\"canonical\" href=\"index.html\">\n"
              "  <script type=\"application/ld+json\">\n"
              "{\"@context\":\"https://schema.org\",\"@type\":\"WebSite\",\"name\":\"Shop\","
              "\"url\":\"https://www.example.com\"}\n</script>\n"
              "  <link rel=\"icon\" type=\"image/x-icon\" href=\"favicon.ico\">\n"
              "  <meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n"
              "  <meta name=\"author\" content=\"corvane\">\n</head>\n<body>\n  <h1>Shop</h1>\n"
              "<p>欢迎光临本店</p>\n<img src=\"a.jpg\" alt=\"a\" loading=\"lazy\">\n</body>\n"
              "</html>\n");
}

// Items already present earn the same points as added ones, so the score measures the finished
// page and not the work done on it. There are 14 messages and not 15 because the image already has
// an alt, and the alt step reports only when it adds something.
TEST(HtmlProcessor, ScoringPageWithEverythingPresentIsLeftAloneAndEarnsEighty) {
    HtmlProcessor processor;
    const auto result = enhance(processor, complete_page, "Shop", "index.html");
    EXPECT_EQ(result.text, complete_page);
    EXPECT_EQ(result.points, 80u);
    ASSERT_EQ(processor.seo_messages.size(), 14u);
    for (const auto& message : processor.seo_messages) {
        EXPECT_NE(message.find("已存在"), std::string::npos) << message;
    }
}

TEST(HtmlProcessor, LaterPagesGetTheMarkupButNoPointsAndNoMessages) {
    HtmlProcessor processor;
    enhance(processor, complete_page, "Shop", "index.html");
    // The same processor is used on purpose: what it remembers from the first call is what
    // silences this one. The bare page would bring 15 more messages or so if it were scored, so an
    // unchanged count of 14 shows that it was not.
    const auto second = enhance(processor, bare_page, "Shop", "a.html");
    EXPECT_EQ(second.points, 0u);
    EXPECT_EQ(processor.seo_messages.size(), 14u);
    EXPECT_NE(second.text.find("<meta name=\"author\" content=\"corvane\">"), std::string::npos);
    EXPECT_NE(second.text.find("<h1>Shop</h1>"), std::string::npos);
}

// One title needs two kinds of escaping. Attributes and elements get "&amp;", while the JSON-LD
// block is script text, where entities are not decoded, so the plain "&" must stay there.
TEST(HtmlProcessor, TitleIsEscapedInAttributesAndElements) {
    const std::string text =
        enhanced_text("<html><head><title>A & B</title></head><body></body></html>");
    EXPECT_NE(text.find("<meta name=\"description\" content=\"A &amp; B\">"), std::string::npos);
    EXPECT_NE(text.find("<h1>A &amp; B</h1>"), std::string::npos);
    EXPECT_NE(text.find("\"name\":\"A & B\""), std::string::npos);
}

// The head end is searched for as lower-case "</head>", whereas the html, head and body start tags
// are matched in any case. So charset, lang and h1 are added here and the items that belong before
// the head end are absent. The original spelling of the tags is kept.
TEST(HtmlProcessor, UpperCaseHeadEndGetsNoHeadInsertionButStartTagsStillWork) {
    HtmlProcessor processor;
    const auto result =
        enhance(processor, "<HTML><HEAD><title>T</title></HEAD><BODY class=x>中文</BODY></HTML>",
                "T", "index.html");
    EXPECT_EQ(result.text,
              "<HTML lang=\"zh-CN\"><HEAD>\n  <meta charset=\"UTF-8\"><title>T</title></HEAD>"
              "<BODY class=x>\n  <h1>T</h1>中文</BODY></HTML>");
}

// The presence check for JSON-LD compares case exactly, so a block typed in capitals does not stop
// a second, lower-case one from being added.
TEST(HtmlProcessor, UpperCaseJsonLdTypeIsNotSeenAsPresent) {
    const std::string text =
        enhanced_text("<html><head><script type=\"APPLICATION/LD+JSON\">{}</script></head></html>");
    EXPECT_NE(text.find("<script type=\"application/ld+json\">"), std::string::npos);
}

// The lazy step looks for a loading attribute anywhere in the page, not per image. One quoted
// attribute on an iframe is enough to leave the img without loading="lazy".
TEST(HtmlProcessor, AnyQuotedLoadingAttributeKeepsImagesWithoutLazy) {
    const std::string text = enhanced_text(
        "<html><head></head><body><iframe loading=\"eager\"></iframe><img src=a.png alt=a>"
        "</body></html>");
    EXPECT_EQ(text.find("loading=\"lazy\""), std::string::npos);
}

// A tag that gets an alt is written anew: the name becomes lower case and a closing slash is
// dropped. The text comes from the file name without folder and extension, with "-" and "_" turned
// into spaces, so "images/my-photo_2.jpg" gives "my photo 2"; without a src it is "image". An
// empty alt, which marks a decorative image, counts as present, and "<imgur" must not match as an
// img tag.
TEST(HtmlProcessor, AltStepRebuildsTagsWithoutAlt) {
    struct Case {
        std::string_view tag;
        std::string_view expected;
        std::uint64_t added;
    };
    const Case cases[] = {
        {"<img src=\"images/my-photo_2.jpg\" />",
         "<img src=\"images/my-photo_2.jpg\" alt=\"my photo 2\">", 1},
        {"<IMG class=\"x\">", "<img class=\"x\" alt=\"image\">", 1},
        {"<img src=\"a.png\" alt=\"\">", "<img src=\"a.png\" alt=\"\">", 0},
        {"<img src='b.png' ALT = 'b'>", "<img src='b.png' ALT = 'b'>", 0},
        {"<imgur src=\"a.png\">", "<imgur src=\"a.png\">", 0},
    };
    for (const auto& [tag, expected, added] : cases) {
        const auto edit = add_alt_attributes(tag);
        EXPECT_EQ(edit.text, expected) << tag;
        EXPECT_EQ(edit.alts_added, added) << tag;
    }
}

// escape_attr leaves the apostrophe alone, which is enough for values written between double
// quotes. The insertion goes before the first head end when there are two, and a head end in
// capitals is reported as not_inserted so that the caller can withhold the points.
TEST(HtmlProcessor, TextHelpers) {
    EXPECT_EQ(escape_attr("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
    EXPECT_EQ(escape_json_string("a\\b\"c"), "a\\\\b\\\"c");
    EXPECT_EQ(insert_before_head_end("<head></head></head>", "<x>").text,
              "<head>  <x>\n</head></head>");
    EXPECT_EQ(insert_before_head_end("<head></HEAD>", "<x>").outcome, ItemOutcome::not_inserted);
}

// --- Pages without a head end, unusual titles and names --------------------------------

// Without "</head>" the head items cannot be inserted: they must neither be reported as
// added nor earn points (the start-tag items still work).
TEST(HtmlProcessorFaults, ItemsThatCouldNotBeInsertedEarnNothing) {
    HtmlProcessor processor;
    processor.site_has_favicon = true;
    const std::string page = "<html><head><title>T</title><body>你好<img src=a.png alt=a></body>";
    const auto result = enhance(processor, page, "T", "index.html");
    const std::vector<std::string> expected{"✓ 补充 H1 标签 (+5)", "✓ 补充 lang 属性 (+4)",
                                            "✓ 补充 charset (+4)", "✓ 补充 lazy loading (+3)"};
    EXPECT_EQ(processor.seo_messages, expected);
    // 5 + 4 + 4 + 3 for h1, lang, charset and lazy loading, the four items that do not need the
    // head end.
    EXPECT_EQ(result.points, 16u);
    // That page was the scoring page even though most of its items could not be placed.
    const auto second = enhance(processor, bare_page, "Shop", "a.html");
    EXPECT_EQ(second.points, 0u);
    EXPECT_EQ(processor.seo_messages.size(), expected.size());
}

// Unicode lower-casing changes byte lengths ("İ" grows, "ẞ" shrinks); positions must still
// land on the page's own tags.
TEST(HtmlProcessorFaults, InsertionPointsIgnoreNonAsciiCaseChanges) {
    const std::string page =
        "<html><HEAD><title>İİİİ ẞẞ</title></HEAD><body data-x=\"İİİİİİİİ\"><p>ẞ中文</p></body>"
        "</html>";
    HtmlProcessor processor;
    const auto result = enhance(processor, page, extract_title(page), "index.html");
    EXPECT_EQ(result.text,
              "<html lang=\"zh-CN\"><HEAD>\n  <meta charset=\"UTF-8\"><title>İİİİ ẞẞ</title>"
              "</HEAD><body data-x=\"İİİİİİİİ\">\n  <h1>İİİİ ẞẞ</h1><p>ẞ中文</p></body></html>");
}

// Every page names its own address, not the site's home page or a name made from the title,
// as a valid URL: each path segment percent-encoded.
TEST(HtmlProcessorFaults, CanonicalNamesThePageItself) {
    struct Case {
        std::string_view site_url;
        std::string_view path;
        std::string_view href;
    };
    // With a site URL, a root index.html becomes the bare site address and a trailing slash is not
    // doubled. Encoding works on UTF-8 bytes, so "关" becomes %E5%85%B3, while letters, digits and
    // "-._~" stay as they are. Without a site URL the link is relative to the page's own folder,
    // so only the file name remains; its colon must be encoded, or "a:" would be read as a URL
    // scheme.
    const Case cases[] = {
        {"https://shop.example/", "index.html", "https://shop.example/"},
        {"https://shop.example", "blog/post.html", "https://shop.example/blog/post.html"},
        {"https://shop.example", "a&b.html", "https://shop.example/a%26b.html"},
        {"https://shop.example", "blog/my page.html", "https://shop.example/blog/my%20page.html"},
        {"https://shop.example", "关于.html", "https://shop.example/%E5%85%B3%E4%BA%8E.html"},
        {"https://shop.example", "a\nb~_-.html", "https://shop.example/a%0Ab~_-.html"},
        {"", "blog/post.html", "post.html"},
        {"", "index.html", "index.html"},
        {"", "a:b.html", "a%3Ab.html"},
    };
    for (const auto& [site_url, path, href] : cases) {
        const std::string text =
            enhanced_text("<head><title>A B</title></head>", std::string(site_url), path);
        EXPECT_NE(text.find(fmt::format("<link rel=\"canonical\" href=\"{}\">", href)),
                  std::string::npos)
            << path;
    }
}

TEST(HtmlProcessorFaults, JsonLdStaysValidJsonForAnyTitle) {
    const std::string title = "Line one\nline \"two\"\t\\ \x01 end";
    EXPECT_EQ(escape_json_string(title), "Line one\\nline \\\"two\\\"\\t\\\\ \\u0001 end");
    const std::string text = add_json_ld("<head></head>", title, "").text;
    // The page has no braces of its own, so the first "{" and the last "}" enclose exactly the
    // JSON object. Parsing it and comparing the name proves the round trip, not just the spelling
    // of the escapes.
    const size_t start = text.find('{');
    const size_t end = text.rfind('}');
    const auto json = nlohmann::json::parse(text.substr(start, end - start + 1));
    EXPECT_EQ(json["name"], title);
}

// The src keeps its raw "&" because existing attributes are copied as written; only the generated
// text is escaped.
TEST(HtmlProcessorFaults, UnquotedAltCountsAsPresentAndGeneratedAltIsEscaped) {
    EXPECT_EQ(add_alt_attributes("<img src=a.png alt=logo>").text, "<img src=a.png alt=logo>");
    const auto edit = add_alt_attributes("<img src=\"tom&jerry.png\">");
    EXPECT_EQ(edit.text, "<img src=\"tom&jerry.png\" alt=\"tom&amp;jerry\">");
}

// A page declared Chinese is drawn with Chinese fonts and line breaks: lang="zh-CN" goes only
// on pages whose visible text is mainly Chinese; the others get none, and the line says why.
TEST(HtmlProcessorFaults, LangIsAddedOnlyToMainlyChinesePages) {
    struct Case {
        std::string_view body;
        bool chinese;
    };
    // In the last case the names of the entities alone have 33 Latin letters (three times "amp",
    // four times "hellip") against four Chinese characters, so counting them would turn the result
    // round. The image-only body has no text to judge and therefore gets no lang.
    const Case cases[] = {
        {"<p>The quick brown fox jumps over the lazy dog.</p>", false},
        {"<p>欢迎访问我们的网站，这里有最新的产品信息。</p>", true},
        // A Chinese sentence naming products stays Chinese.
        {"<p>我们使用 Docker 和 Kubernetes 部署应用。</p>", true},
        // An English page quoting a Chinese name stays English.
        {"<p>Our office in 北京 is open from Monday to Friday, nine to five.</p>", false},
        // Only what the page shows counts: not scripts, styles, comments or markup.
        {"<script>var 说明 = '这是一段很长的中文脚本注释内容';</script><style>/* 样式 */</style>"
         "<!-- 中文注释中文注释 --><p title=\"中文标题中文\">Release notes</p>",
         false},
        // Japanese writes Han characters between kana.
        {"<p>東京の天気は晴れです。明日も晴れるでしょう。</p>", false},
        {"<img src=\"a.png\" alt=\"a\">", false},
        // Entities are markup, not letters.
        {"<p>中文内容 &amp;&amp;&amp; &#20013; &hellip;&hellip;&hellip;&hellip;</p>", true},
    };
    for (const auto& [body, chinese] : cases) {
        const std::string page =
            fmt::format("<html><head><title>Page</title></head><body>{}</body></html>", body);
        HtmlProcessor processor;
        const auto result = enhance(processor, page, extract_title(page), "index.html");
        EXPECT_EQ(result.text.starts_with("<html lang=\"zh-CN\">"), chinese) << body;
        const bool declined =
            std::ranges::count(processor.seo_messages, "• 页面不是中文，未补充 lang 属性") == 1;
        EXPECT_EQ(declined, !chinese) << body;
        // 77 is the full 80 less 3 for the declined favicon; a declined lang takes off another 4,
        // giving 73. The remaining items earn their points even on bodies without an image.
        EXPECT_EQ(result.points, chinese ? 77u : 73u) << body; // no favicon in the site
    }
    // A language the page states stays as it is, whatever its text.
    const std::string english = "<html lang=\"en\"><head></head><body>中文内容</body></html>";
    // The body is Chinese, so only the existing attribute can keep the step from adding its own.
    EXPECT_EQ(add_lang(english).text, english);
    EXPECT_EQ(add_lang(english).outcome, ItemOutcome::present);
}

// A favicon link that names no file costs every page view a failed request: it is added only
// when the site has favicon.ico at its root, as a way there from the page's own folder.
TEST(HtmlProcessorFaults, FaviconLinkReachesTheSiteRootsFileOrIsLeftOut) {
    const std::string page = "<html><head></head><body></body></html>";
    const auto declined = add_favicon(page, "index.html", false);
    EXPECT_EQ(declined.text, page);
    EXPECT_EQ(declined.outcome, ItemOutcome::declined);
    HtmlProcessor processor;
    enhance(processor, page, "T", "index.html");
    EXPECT_EQ(std::ranges::count(processor.seo_messages,
                                 "• 站点根目录没有 favicon.ico，未补充 favicon 链接"),
              1);

    // One "../" per folder in the page's path: "docs/api/a b.html" has two, so the link is
    // "../../favicon.ico". The space in the page's name plays no part, as the name itself is not
    // used.
    const std::pair<std::string_view, std::string_view> hrefs[] = {
        {"index.html", "favicon.ico"},
        {"docs/index.html", "../favicon.ico"},
        {"docs/api/a b.html", "../../favicon.ico"},
    };
    for (const auto& [path, href] : hrefs) {
        EXPECT_NE(add_favicon(page, path, true)
                      .text.find(fmt::format("<link rel=\"icon\" type=\"image/x-icon\" "
                                             "href=\"{}\">",
                                             href)),
                  std::string::npos)
            << path;
    }
}

// Texts taken from the page are decoded once and escaped once for where they go: "&amp;" in
// a title is "&" in JSON-LD and stays a single "&amp;" in attributes and elements.
TEST(HtmlProcessorFaults, TitleEntitiesAreDecodedBeforeEachValue) {
    // Mixes a literal "é", named entities, a numeric one and an encoded "</script>". Escaping
    // without decoding first would give "&amp;amp;", and decoding without escaping again would put
    // a real script end tag into the page.
    const std::string page = "<html><head><title>Café &amp; Cr&egrave;me &#8211; &lt;/script&gt;"
                             "</title></head><body></body></html>";
    HtmlProcessor processor;
    const std::string text = enhance(processor, page, extract_title(page), "index.html").text;
    const std::string escaped = "Café &amp; Crème – &lt;/script&gt;";
    for (const auto& tag : {fmt::format("<meta name=\"description\" content=\"{}\">", escaped),
                            fmt::format("<meta property=\"og:title\" content=\"{}\">", escaped),
                            fmt::format("<h1>{}</h1>", escaped)}) {
        EXPECT_NE(text.find(tag), std::string::npos) << tag << "\n" << text;
    }
    const size_t start = text.find("<script type=\"application/ld+json\">\n");
    ASSERT_NE(start, std::string::npos);
    const size_t json_start = text.find('{', start);
    const size_t json_end = text.find("\n</script>", json_start);
    // The JSON may not contain "</", because an HTML parser ends a script element at "</script"
    // even inside a string. JSON allows the same characters to be written with escapes, and the
    // parse below shows that the name still comes back as "</script>".
    const std::string json_line = text.substr(json_start, json_end - json_start);
    // The script element ends only where it should.
    EXPECT_EQ(json_line.find("</"), std::string::npos) << json_line;
    EXPECT_EQ(nlohmann::json::parse(json_line)["name"], "Café & Crème – </script>");
}
