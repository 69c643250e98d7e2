/*
 * Analyses whole pages given as strings and checks the points, quality texts, issues and
 * measurements that come back. Each rule has a table of inputs placed around its thresholds, run
 * through analyze and the page helper, which puts a fragment into the head or body of an otherwise
 * bare document. A bare page already raises issues of its own, so the tests look at one category
 * at a time and filter out what belongs to another rule. The last tests cover broken markup and
 * markup nested beyond the limit.
 */
#include "analysis/page_analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using seo_analyzer::PageAnalysis;
using seo_analyzer::SeoIssue;

// The path is fixed, so issues from this helper carry blog/post.html as their location.
PageAnalysis analyze(const std::string& source) {
    const keyword_analyzer::KeywordAnalyzer analyzer;
    return seo_analyzer::analyze_page(source, "blog/post.html", analyzer);
}

// The fragments go in unescaped, so a test can pass broken or unusual markup. With both empty, the
// page still lacks a title, description, viewport and H1.
std::string page(const std::string& head, const std::string& body) {
    return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

// The descriptions of the issues of one category.
std::vector<std::string> issues_of(const PageAnalysis& analysis, const std::string& category) {
    std::vector<std::string> found;
    for (const SeoIssue& issue : analysis.issues) {
        if (issue.category == category) {
            // Severity and description are joined so that one string comparison covers both. The
            // issues keep the order in which the analysis reported them.
            found.push_back(issue.severity + " " + issue.description);
        }
    }
    return found;
}

TEST(PageAnalyzer, EmptyPageScoresThirty) {
    const PageAnalysis analysis = analyze("");
    // The parts add up to 25, yet the score is 30, which is 5 + 15 + 10: the title's -5 does not
    // pull the total down. An empty page still earns points for images and performance, as it has
    // nothing there to mark down.
    EXPECT_EQ(analysis.parts, (seo_analyzer::ScoreParts{-5, 0, 5, 15, 0, 0, 0, 10}));
    EXPECT_DOUBLE_EQ(analysis.score, 30.0);
    EXPECT_EQ(analysis.title_quality, "缺少标题；标题内容过少");
    EXPECT_EQ(analysis.meta_desc_quality, "缺少meta description");
    const std::string at = "blog/post.html";
    // The whole list is compared, so the order of the findings is checked as well as their
    // content.
    EXPECT_EQ(analysis.issues,
              (std::vector<SeoIssue>{
                  {"error", "title", "缺少页面标题", at},
                  {"warning", "meta", "缺少meta description标签", at},
                  {"error", "structure", "缺少H1标签", at},
                  {"info", "structure", "缺少结构化数据（建议添加JSON-LD）", at},
                  {"warning", "meta", "缺少viewport meta标签，移动端显示可能不佳", at},
                  {"warning", "content", "页面内容过少（0字），建议300字以上", at},
              }));
    EXPECT_TRUE(analysis.keywords.empty());
}

TEST(PageAnalyzer, FullyOptimisedPageScoresHundred) {
    // Each fragment satisfies one rule: a title of 16 characters, a description of 4 * 20 = 80,
    // body text of more than 300, one H1 with an H2 below it, and an image with alt, width and
    // height. The eight parts then add up to 100.
    const std::string source = page(
        "<title>静态网站优化指南：图片与页面速度</title>"
        "<meta name=\"description\" content=\"" +
            repeat("页面说明", 20) +
            "\">"
            "<meta name=\"viewport\" content=\"width=device-width\">"
            "<script type=\"application/ld+json\">{}</script>",
        "<h1>网站优化</h1><h2>图片</h2><img src=\"a.webp\" alt=\"图\" width=\"1\" height=\"1\">"
        "<p>" +
            repeat("内容", 160) + "</p><a href=\"/about\">关于</a>");
    const PageAnalysis analysis = analyze(source);
    EXPECT_EQ(analysis.parts, (seo_analyzer::ScoreParts{20, 15, 10, 15, 15, 10, 5, 10}));
    EXPECT_DOUBLE_EQ(analysis.score, 100.0);
    EXPECT_TRUE(analysis.issues.empty());
    EXPECT_EQ(analysis.title_quality, "标题长度适中");
    EXPECT_EQ(analysis.meta_desc_quality, "描述长度适中");
}

TEST(PageAnalyzer, TitleRules) {
    struct Case {
        std::string head;
        std::int64_t points;
        std::string quality;
        std::vector<std::string> issues;
    };
    // Lengths are counted after trimming, in characters and not bytes, so a title of white space
    // is the same as none. Whether there is too little content is not a plain character count: abc
    // with 3 characters is marked down to 5 points for it, while 网站 with 2 gets 10. Between the
    // advised 35 and 60 characters no points are lost; 61 costs 5. Only the first title element
    // counts.
    const std::vector<Case> cases = {
        {"", -5, "缺少标题；标题内容过少", {"error 缺少页面标题"}},
        {"<title> \n </title>", -5, "缺少标题；标题内容过少", {"error 缺少页面标题"}},
        {"<title>abc</title>",
         5,
         "标题过短；标题内容过少",
         {"warning 标题过短（3字符），建议15-35字符"}},
        {"<title>站</title>",
         5,
         "标题过短；标题内容过少",
         {"warning 标题过短（1字符），建议15-35字符"}},
        {"<title>网站</title>", 10, "标题过短", {"warning 标题过短（2字符），建议15-35字符"}},
        {"<title>  Static Site </title>", 20, "良好", {}},
        {"<title>" + repeat("网站", 10) + "</title>", 20, "标题长度适中", {}},
        {"<title>" + repeat("a", 40) + "</title>", 20, "良好", {}},
        {"<title>" + repeat("a", 60) + "</title>", 20, "良好", {}},
        {"<title>" + repeat("a", 61) + "</title>",
         15,
         "标题过长",
         {"info 标题过长（61字符），建议不超过60字符"}},
        {"<title>First title</title><title>x</title>", 20, "良好", {}},
    };
    for (const Case& test : cases) {
        const PageAnalysis analysis = analyze(page(test.head, ""));
        EXPECT_EQ(analysis.parts.title, test.points) << test.head;
        EXPECT_EQ(analysis.title_quality, test.quality) << test.head;
        EXPECT_EQ(issues_of(analysis, "title"), test.issues) << test.head;
    }
}

TEST(PageAnalyzer, DescriptionRules) {
    const auto meta = [](const std::string& content) {
        return "<meta name=\"description\" content=\"" + content + "\">";
    };
    struct Case {
        std::string head;
        std::int64_t points;
        std::string quality;
        std::vector<std::string> issues;
    };
    const std::string missing = "warning 缺少meta description标签";
    // The points change at 50 and 160 characters: 49 gives 7, 50 gives 15, 160 still 15 and 161
    // only 12, without an issue. The name is matched with its letter case, so Description counts
    // as missing. The first matching element decides, even when it has no content attribute and a
    // later one does.
    const std::vector<Case> cases = {
        {"", 0, "缺少meta description", {missing}},
        {"<meta name=\"description\">", 0, "缺少meta description", {missing}},
        {"<meta name=\"Description\" content=\"case differs\">",
         0,
         "缺少meta description",
         {missing}},
        {meta(""),
         0,
         "meta description为空",
         {"info meta description过短（0字符），建议70-155字符"}},
        {meta(repeat("d", 49)),
         7,
         "描述过短（不足50字符）",
         {"info meta description过短（49字符），建议70-155字符"}},
        {meta(repeat("d", 50)), 15, "良好", {}},
        {meta(repeat("描述", 35)), 15, "描述长度适中", {}},
        {meta(repeat("d", 155)), 15, "描述长度适中", {}},
        {meta(repeat("d", 160)), 15, "良好", {}},
        {meta(repeat("d", 161)), 12, "描述过长（超过160字符）", {}},
        {"<meta name=\"description\"><meta name=\"description\" content=\"second\">",
         0,
         "缺少meta description",
         {missing}},
    };
    for (const Case& test : cases) {
        const PageAnalysis analysis = analyze(page(test.head, ""));
        EXPECT_EQ(analysis.parts.description, test.points) << test.head;
        EXPECT_EQ(analysis.meta_desc_quality, test.quality) << test.head;
        std::vector<std::string> issues = issues_of(analysis, "meta");
        // The viewport warning shares the meta category and appears on these pages too, so it is
        // taken out before the comparison.
        std::erase_if(issues, [](const std::string& issue) { return issue.contains("viewport"); });
        EXPECT_EQ(issues, test.issues) << test.head;
    }
    // A description that is present but empty must stay distinct from a missing one, because the
    // two get different quality texts and issues.
    const PageAnalysis empty = analyze(page(meta(""), ""));
    ASSERT_TRUE(empty.measurements.meta_description.has_value());
    EXPECT_EQ(*empty.measurements.meta_description, "");
    // The description is measured as written: 6 letters and 2 spaces make 8.
    const PageAnalysis untrimmed = analyze(page(meta(" spaced "), ""));
    EXPECT_EQ(untrimmed.measurements.meta_desc_length, 8u);
}

TEST(PageAnalyzer, HeadingRules) {
    struct Case {
        std::string body;
        std::int64_t points;
        std::uint64_t word_count;
        std::vector<std::string> issues;
    };
    // Starting from 10 points, a missing H1 costs 5, more than one H1 costs 3, and text of over 50
    // characters without an H2 costs 3. Sixty letters with no heading at all therefore get 10 - 5
    // - 3 = 2. Headings with no visible text are not counted, so three H1 elements of which one is
    // empty are reported as 2.
    const std::vector<Case> cases = {
        {"<h1>T</h1>" + repeat("x", 49), 10, 50, {}},
        {"<h1>T</h1>" + repeat("x", 50), 7, 51, {}},
        {"<h1>T</h1><h2>S</h2>" + repeat("x", 98), 10, 100, {}},
        {"<h1> \n </h1>", 5, 0, {"error 缺少H1标签"}},
        {"<h2>S</h2>", 5, 1, {"error 缺少H1标签"}},
        {"<h1>A</h1><h1>B</h1><h1></h1>", 7, 2, {"warning 存在2个H1标签，建议每页仅保留1个"}},
        {repeat("x", 60), 2, 60, {"error 缺少H1标签"}},
    };
    for (const Case& test : cases) {
        const PageAnalysis analysis = analyze(page("", test.body));
        EXPECT_EQ(analysis.parts.headings, test.points) << test.body;
        EXPECT_EQ(analysis.measurements.word_count, test.word_count) << test.body;
        std::vector<std::string> issues = issues_of(analysis, "structure");
        // The hint about structured data is also filed under structure and has nothing to do with
        // headings.
        std::erase_if(issues, [](const std::string& issue) { return issue.contains("结构化"); });
        EXPECT_EQ(issues, test.issues) << test.body;
    }
    // The text of nested elements is joined and trimmed, and an H1 holding only a tab leaves no
    // entry in h1_texts.
    const PageAnalysis analysis = analyze(page("", "<h1> A <b>B</b> </h1><h1>\t</h1><h3>x</h3>"));
    EXPECT_EQ(analysis.measurements.h1_texts, (std::vector<std::string>{"A B"}));
    EXPECT_EQ(analysis.measurements.h3_count, 1u);
}

TEST(PageAnalyzer, ImageAndPerformanceRules) {
    const auto images = [](std::size_t count, const std::string& attributes) {
        return repeat("<img " + attributes + ">", count);
    };
    struct Case {
        std::string name;
        std::string body;
        std::int64_t images_points;
        std::int64_t performance_points;
        std::vector<std::string> issues;
    };
    // An image counts as large when its address contains large, original or full, in lower case.
    // That costs points under images and again under performance. For 21 such images the
    // performance part falls from 10 to 5: 2 points for the number of images, as the row with the
    // capital L shows, and 3 for the large ones. An empty alt counts as missing, but one holding a
    // space does not.
    const std::vector<Case> cases = {
        {"no images", "", 15, 10, {}},
        {"five bare large images",
         images(5, "src=\"/img/large.jpg\""),
         0,
         7,
         {"warning 5张图片缺少alt属性", "info 5张图片可能未压缩"}},
        {"empty alt and no height",
         images(1, "alt=\"\" width=\"1\"") + images(1, "alt=\"x\" width=\"1\""),
         10,
         10,
         {"warning 1张图片缺少alt属性"}},
        {"alt holding a space counts as alt",
         images(1, "alt=\" \" width=\"1\" height=\"1\""),
         15,
         10,
         {}},
        {"21 sized large images",
         images(21, "alt=\"a\" width=\"1\" height=\"1\" src=\"large.jpg\""),
         9,
         5,
         {"info 21张图片可能未压缩"}},
        {"Large with a capital is not large",
         images(21, "alt=\"a\" width=\"1\" height=\"1\" src=\"Large.jpg\""),
         15,
         8,
         {}},
        {"original and full",
         images(1, "alt=\"a\" width=\"1\" height=\"1\" src=\"original.png\"") +
             images(1, "alt=\"a\" width=\"1\" height=\"1\" src=\"full.png\""),
         11,
         9,
         {"info 2张图片可能未压缩"}},
    };
    for (const Case& test : cases) {
        const PageAnalysis analysis = analyze(page("", test.body));
        EXPECT_EQ(analysis.parts.images, test.images_points) << test.name;
        EXPECT_EQ(analysis.parts.performance, test.performance_points) << test.name;
        EXPECT_EQ(issues_of(analysis, "image"), test.issues) << test.name;
    }
}

TEST(PageAnalyzer, LinkRules) {
    // Of the ten anchors, five count as neither kind: the mail and telephone links, the fragment,
    // the script link and the anchor without href. Schemes are compared without regard to case,
    // and an empty href is an internal link.
    const std::string links =
        "<a href=\"Mailto:me@example.com\">m</a><a href=\"TEL:123\">t</a>"
        "<a href=\"HTTPS://example.com\">e</a><a href=\"http://example.org\">e</a>"
        "<a href=\"/about\">i</a><a href=\"page.html\">i</a><a href=\"\">i</a>"
        "<a href=\"#top\">x</a><a href=\"JavaScript:void(0)\">x</a><a name=\"anchor\">x</a>";
    const PageAnalysis analysis = analyze(page("", links));
    EXPECT_EQ(analysis.measurements.internal_links, 3u);
    EXPECT_EQ(analysis.measurements.external_links, 2u);

    const auto external = [](std::size_t count) {
        return repeat("<a href=\"https://example.com\">x</a>", count);
    };
    // Fifteen external links are still free; the sixteenth costs 2 points and brings the issue.
    const PageAnalysis fifteen = analyze(page("", external(15)));
    EXPECT_EQ(fifteen.parts.performance, 10);
    EXPECT_TRUE(issues_of(fifteen, "performance").empty());
    const PageAnalysis sixteen = analyze(page("", external(16)));
    EXPECT_EQ(sixteen.parts.performance, 8);
    EXPECT_EQ(issues_of(sixteen, "performance"),
              (std::vector<std::string>{"info 外部链接较多（16个），可能影响页面权重"}));
}

TEST(PageAnalyzer, ContentStructuredDataAndViewport) {
    struct Case {
        std::size_t characters;
        std::int64_t points;
        std::vector<std::string> issues;
    };
    // The steps lie at 100 and 300 characters. The issue advises 300 but is raised only below 100,
    // so 100 to 299 characters lose points without a finding. Each 字 takes three bytes in UTF-8,
    // so counting bytes would put these rows on the wrong side of the steps.
    const std::vector<Case> cases = {
        {1, 4, {"warning 页面内容过少（1字），建议300字以上"}},
        {99, 4, {"warning 页面内容过少（99字），建议300字以上"}},
        {100, 9, {}},
        {299, 9, {}},
        {300, 15, {}},
    };
    for (const Case& test : cases) {
        const PageAnalysis analysis =
            analyze(page("", "<h2>" + repeat("字", test.characters) + "</h2>"));
        EXPECT_EQ(analysis.parts.content, test.points) << test.characters;
        EXPECT_EQ(issues_of(analysis, "content"), test.issues) << test.characters;
    }

    struct Flags {
        std::string head;
        bool structured_data;
        bool viewport;
    };
    // Letter case does not matter for these markers, unlike the name of the description. The
    // viewport name is recognised in double or single quotes, but not without quotes, as the last
    // row shows.
    const std::vector<Flags> flags = {
        {"<script type=\"Application/LD+JSON\">{}</script>", true, false},
        {"<div ItemScope></div>", true, false},
        {"<meta NAME=\"VIEWPORT\" content=\"x\">", false, true},
        {"<meta name='viewport' content=\"x\">", false, true},
        {"<meta name=viewport content=\"x\">", false, false},
    };
    for (const Flags& test : flags) {
        const PageAnalysis analysis = analyze(page(test.head, ""));
        EXPECT_EQ(analysis.measurements.has_structured_data, test.structured_data) << test.head;
        EXPECT_EQ(analysis.measurements.has_viewport, test.viewport) << test.head;
        // Both parts are all or nothing: 10 points for structured data and 5 for the viewport.
        EXPECT_EQ(analysis.parts.structured_data, test.structured_data ? 10 : 0) << test.head;
        EXPECT_EQ(analysis.parts.viewport, test.viewport ? 5 : 0) << test.head;
    }
}

TEST(PageAnalyzer, SuggestionsAndStoredIssues) {
    // Severity alone sets the priority: error gives 高, warning 中 and info 低.
    EXPECT_EQ(seo_analyzer::suggestion_for({"error", "title", "d", "a.html"}).priority, "高");
    EXPECT_EQ(seo_analyzer::suggestion_for({"warning", "meta", "d", "a.html"}).priority, "中");
    const auto suggestion = seo_analyzer::suggestion_for({"info", "image", "说明", "a.html"});
    EXPECT_EQ(suggestion.priority, "低");
    EXPECT_EQ(suggestion.category, "image");
    // The issue's description becomes the suggestion text and its location the page path, and a
    // new suggestion starts out as pending.
    EXPECT_EQ(suggestion.suggestion, "说明");
    EXPECT_EQ(suggestion.page_path, "a.html");
    EXPECT_EQ(suggestion.status, "pending");

    // The keys follow the order in which the issue's values are listed here, and the page path is
    // stored under location.
    EXPECT_EQ(seo_analyzer::issues_json({{"error", "title", "缺少页面标题", "a.html"}}),
              R"([{"severity":"error","category":"title","description":"缺少页面标题",)"
              R"("location":"a.html"}])");
    // No issues must still give a valid JSON array and not an empty string.
    EXPECT_EQ(seo_analyzer::issues_json({}), "[]");
}

TEST(PageAnalyzer, MalformedMarkupIsRepaired) {
    const PageAnalysis analysis =
        analyze("<title>Broken page here<h1>Head<p>text<img src=x><a href=/a>link");
    // A title element holds text only, so without its end tag it takes in the rest of the source,
    // tags included.
    EXPECT_EQ(analysis.measurements.title,
              "Broken page here<h1>Head<p>text<img src=x><a href=/a>link");
    const PageAnalysis body = analyze("<h1>Head<p>text<img src=x><a href=/a>link");
    // The H1 is never closed, so the paragraph and the link end up inside it. Their texts are
    // joined without spaces, while the image and link inside are still counted.
    EXPECT_EQ(body.measurements.h1_texts, (std::vector<std::string>{"Headtextlink"}));
    EXPECT_EQ(body.measurements.img_total, 1u);
    EXPECT_EQ(body.measurements.internal_links, 1u);
}

// Hostile markup: the page is turned away before parsing, named in a finding, and the run
// goes on in seconds instead of crashing or parsing for minutes.
TEST(PageAnalyzer, MarkupNestedBeyondTheLimitIsReportedNotParsed) {
    const PageAnalysis analysis = analyze(
        page("<title>深层页面的标题文字</title>", repeat("<span>", 300'000) + "<h1>x</h1>"));
    // The result has a score of zero and a single error, and none of the usual findings, although
    // the page has a good title and lacks a description. The quality text says that it was not
    // analysed.
    EXPECT_DOUBLE_EQ(analysis.score, 0.0);
    EXPECT_EQ(analysis.title_quality, "未分析");
    EXPECT_EQ(analysis.issues,
              (std::vector<SeoIssue>{
                  {"error", "structure", "页面元素嵌套超过4096层，已跳过分析", "blog/post.html"}}));
    EXPECT_TRUE(analysis.keywords.empty());

    // Nesting up to the limit is still analysed as a page.
    const PageAnalysis deep =
        analyze(page("", repeat("<div>", seo_analyzer::max_nesting_depth - 10) + "<h1>x</h1>"));
    // Ten div elements fewer than the limit leave room for html, body and the h1, which add to the
    // depth as well.
    EXPECT_EQ(deep.measurements.h1_texts, (std::vector<std::string>{"x"}));
}

} // namespace
