/*
 * Checks how a competitor analysis becomes a plain-text report. One test passes the result of
 * seo_analyzer::analyze_competitors straight to app::smart_analysis_report and compares the whole
 * text, so a change in either function shows up. The other builds an analysis by hand to reach the
 * fallbacks and orderings that the sample does not cover.
 */
#include "app/one_click/smart_analysis_report.h"

#include <gtest/gtest.h>

TEST(SmartAnalysisReport, MatchesTheGoldenTextForTheSample) {
    const std::string site = "https://example.com/";
    const std::string expected =
        "=== 智能分析报告 ===\n"
        "站点: https://example.com/\n"
        "\n"
        "【主要竞争对手】\n"
        "  competitor1-example.com.com - 相似度: 92%\n"
        "  competitor2-example.com.com - 相似度: 87%\n"
        "  competitor3-example.com.com - 相似度: 85%\n"
        "\n"
        "【竞品 SEO 对比】\n"
        "  === competitor1-example.com.com ===\n"
        "  标题: 示例标题 - 静态网站优化\n"
        "  WebP: ✓ | Alt: ✗ | 结构化数据: ✓\n"
        "  加载速度: 快 (1.2s)\n"
        "  摘要: 使用了 WebP 图片，但缺少 alt 属性；标题包含核心关键词。\n"
        "  === competitor2-example.com.com ===\n"
        "  标题: Another Site\n"
        "  WebP: ✗ | Alt: ✓ | 结构化数据: ✗\n"
        "  加载速度: 中 (2.8s)\n"
        "  摘要: 无图片优化，页面加载慢；但 meta 描述完整。\n"
        "\n"
        "【优化建议（按优先级排序）】\n"
        "  🔴 [高] 为所有产品图片补充 alt 描述，参考竞争对手的关键词策略。\n"
        "  🟡 [中] 将网站图片转为 WebP 格式，可节省约 35% 流量。\n"
        "  🟢 [低] 添加结构化数据（JSON-LD）以增强搜索结果展示。\n";
    EXPECT_EQ(app::smart_analysis_report(site, seo_analyzer::analyze_competitors(site)), expected);
}

TEST(SmartAnalysisReport, FillsMissingPartsAndKeepsTheGivenOrder) {
    seo_analyzer::CompetitorAnalysis analysis;
    // The lower similarity comes first and must stay first, so sorting the competitors would fail.
    // 87.5 keeps its decimal, while 92.0 prints as 92.
    analysis.competitors = {{"b.com", 87.5}, {"a.com", 92.0}};
    analysis.details = {{.domain = "b.com", .summary = "s", .title = "", .load_speed = ""}};
    // These are out of priority order and must be printed as listed. 紧急 is not one of the three
    // usual levels; it keeps its label but gets the green mark that 低 has.
    analysis.suggestions = {{"低", "later"}, {"高", "first"}, {"紧急", "other"}, {"中", "mid"}};
    const std::string report = app::smart_analysis_report("b.com", analysis);
    EXPECT_NE(report.find("  b.com - 相似度: 87.5%\n  a.com - 相似度: 92%\n"), std::string::npos);
    EXPECT_NE(report.find("  标题: 无\n"), std::string::npos);
    EXPECT_NE(report.find("  加载速度: 未知\n"), std::string::npos);
    EXPECT_NE(
        report.find(
            "  🟢 [低] later\n  🔴 [高] first\n  🟢 [紧急] other\n  🟡 [中] mid\n"),
        std::string::npos);
}
