/*
 * Checks the plain text taken from a page and the competitor comparison built for a site address.
 * The comparison is a fixed sample in which only the domains depend on the address, so the tests
 * can compare it literally. competitors_reply turns the same sample into JSON, and its test pins
 * the exact output.
 */
#include "analysis/seo_analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SeoAnalyzer, ExtractTextKeepsOnlyVisibleText) {
    struct Case {
        std::string page;
        std::string text;
    };
    // A script or style element goes with its content only when it has an end tag; without one
    // just the tag is removed and the text stays. In the split-tag row, removing the inner script
    // joins the pieces around it into a new script tag, and the y inside that must go as well,
    // leaving xz. White space collapses to one space, including the ideographic and no-break
    // kinds, but adjacent paragraphs are joined without any.
    const std::vector<Case> cases = {
        {"<p>Hello <b>world</b></p>", "Hello world"},
        {"a<script>x</script>b<SCRIPT src=1>y</Script>c", "abc"},
        {"a<style>p{}</style>b<Style>q{}</STYLE>c", "abc"},
        {"<script>never closed <p>text</p>", "never closed text"},
        {"a<style>never closed", "anever closed"},
        {"a > b", "a b"},
        {"x<scr<script>1</script>ipt>y</script>z", "xz"},
        {"  line\n\tbreaks\u3000ideographic\u00a0space  ", "line breaks ideographic space"},
        {"<p>网站</p><p>优化</p>", "网站优化"},
        {"", ""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(seo_analyzer::extract_text(test.page), test.text) << test.page;
    }
}

TEST(SeoAnalyzer, CompetitorDomainsComeFromTheSiteAddress) {
    struct Case {
        std::string site_url;
        std::string base;
    };
    const std::vector<Case> cases = {
        {"https://example.com/", "example.com"},
        {"http://example.com", "example.com"},
        {"example.com//", "example.com"},
        {"https://example.com/blog/", "example.com/blog"},
        {"https://https://example.com", "example.com"},
        {"https://http://example.com", "example.com"},
        {"http://https://example.com", "https://example.com"},
        {"HTTPS://example.com", "HTTPS://example.com"},
        {"", ""},
    };
    for (const Case& test : cases) {
        const auto analysis = seo_analyzer::analyze_competitors(test.site_url);
        ASSERT_EQ(analysis.competitors.size(), 3u);
        // The name is put together around the base, ending included, so example.com gives
        // competitor1-example.com.com. An empty address gives competitor1-.com.
        EXPECT_EQ(analysis.competitors[0].domain, "competitor1-" + test.base + ".com")
            << test.site_url;
        EXPECT_EQ(analysis.competitors[2].domain, "competitor3-" + test.base + ".com")
            << test.site_url;
        EXPECT_EQ(analysis.details[1].domain, "competitor2-" + test.base + ".com") << test.site_url;
    }
}

TEST(SeoAnalyzer, CompetitorSampleIsFixed) {
    const auto analysis = seo_analyzer::analyze_competitors("https://example.com");
    EXPECT_DOUBLE_EQ(analysis.competitors[0].similarity, 92.0);
    EXPECT_DOUBLE_EQ(analysis.competitors[1].similarity, 87.0);
    EXPECT_DOUBLE_EQ(analysis.competitors[2].similarity, 85.0);
    // There are three competitors but details for only two of them.
    ASSERT_EQ(analysis.details.size(), 2u);
    const auto& first = analysis.details[0];
    EXPECT_EQ(first.title, "示例标题 - 静态网站优化");
    EXPECT_EQ(first.summary, "使用了 WebP 图片，但缺少 alt 属性；标题包含核心关键词。");
    EXPECT_EQ(first.load_speed, "快 (1.2s)");
    EXPECT_TRUE(first.has_webp && !first.has_alt && first.has_structured_data);
    const auto& second = analysis.details[1];
    EXPECT_EQ(second.title, "Another Site");
    EXPECT_EQ(second.summary, "无图片优化，页面加载慢；但 meta 描述完整。");
    EXPECT_EQ(second.load_speed, "中 (2.8s)");
    EXPECT_TRUE(!second.has_webp && second.has_alt && !second.has_structured_data);
    ASSERT_EQ(analysis.suggestions.size(), 3u);
    EXPECT_EQ(analysis.suggestions[0].priority, "高");
    EXPECT_EQ(analysis.suggestions[0].text,
              "为所有产品图片补充 alt 描述，参考竞争对手的关键词策略。");
    EXPECT_EQ(analysis.suggestions[1].priority, "中");
    EXPECT_EQ(analysis.suggestions[1].text, "将网站图片转为 WebP 格式，可节省约 35% 流量。");
    EXPECT_EQ(analysis.suggestions[2].priority, "低");
    EXPECT_EQ(analysis.suggestions[2].text, "添加结构化数据（JSON-LD）以增强搜索结果展示。");
    // Both score lists below have five values, as many as there are dimensions.
    EXPECT_EQ(analysis.dimensions, (std::vector<std::string>{"图片优化", "Meta 标签", "结构化数据",
                                                             "加载速度", "移动适配"}));
    EXPECT_EQ(analysis.site_scores, (std::vector<double>{45, 60, 20, 55, 70}));
    EXPECT_EQ(analysis.competitor_scores, (std::vector<double>{80, 75, 60, 70, 65}));
}

TEST(SeoAnalyzer, CompetitorReplyPairsTheFirstTwoCompetitorsWithTheirDetails) {
    // Domain and similarity come from the competitor, the other keys from the details entry at the
    // same position. The third competitor has no details and is left out. The raw strings need the
    // j delimiter because the load speed contains a closing bracket followed by a quote, which
    // would end a plain raw string early.
    EXPECT_EQ(seo_analyzer::competitors_reply("https://example.com/"),
              R"j({"competitors":[{"domain":"competitor1-example.com.com","similarity":92.0,)j"
              R"j("title":"示例标题 - 静态网站优化","has_webp":true,"has_alt":false,)j"
              R"j("has_structured_data":true,"load_speed":"快 (1.2s)",)j"
              R"j("summary":"使用了 WebP 图片，但缺少 alt 属性；标题包含核心关键词。"},)j"
              R"j({"domain":"competitor2-example.com.com","similarity":87.0,)j"
              R"j("title":"Another Site","has_webp":false,"has_alt":true,)j"
              R"j("has_structured_data":false,"load_speed":"中 (2.8s)",)j"
              R"j("summary":"无图片优化，页面加载慢；但 meta 描述完整。"}]})j");
}

} // namespace
