/*
 * Builds the smart analysis report as one string, section by section: competitors, their SEO
 * comparison, then suggestions. Small helpers turn flags, priorities and empty fields into display
 * text. Nothing is sorted or filtered here, so the lists must arrive in the order they are to be
 * read.
 */
#include "app/one_click/smart_analysis_report.h"

#include "app/one_click/number_text.h"

#include <string_view>

#include <fmt/format.h>

namespace app {

namespace {

const char* mark(bool present) {
    return present ? "✓" : "✗";
}

// The match is exact, and any text other than these two, an empty one included, gets the green
// marker.
const char* priority_marker(const std::string& priority) {
    if (priority == "高") {
        return "🔴";
    }
    if (priority == "中") {
        return "🟡";
    }
    return "🟢";
}

// Returns a view into the argument and copies nothing, so the text must outlive the use of the
// result. The calls below format it at once, while the analysis still holds the string.
std::string_view or_default(const std::string& text, std::string_view fallback) {
    return text.empty() ? fallback : std::string_view(text);
}

} // namespace

std::string smart_analysis_report(const std::string& site_url,
                                  const seo_analyzer::CompetitorAnalysis& analysis) {
    // The headings are written even when their list is empty, so the report keeps the same three
    // sections.
    std::string report = fmt::format("=== 智能分析报告 ===\n站点: {}\n\n", site_url);
    report += "【主要竞争对手】\n";
    for (const auto& competitor : analysis.competitors) {
        report += fmt::format("  {} - 相似度: {}%\n", competitor.domain,
                              number_text(competitor.similarity));
    }
    report += "\n【竞品 SEO 对比】\n";
    for (const auto& detail : analysis.details) {
        report += fmt::format("  === {} ===\n", detail.domain);
        report += fmt::format("  标题: {}\n", or_default(detail.title, "无"));
        report += fmt::format("  WebP: {} | Alt: {} | 结构化数据: {}\n", mark(detail.has_webp),
                              mark(detail.has_alt), mark(detail.has_structured_data));
        report += fmt::format("  加载速度: {}\n", or_default(detail.load_speed, "未知"));
        report += fmt::format("  摘要: {}\n", detail.summary);
    }
    report += "\n【优化建议（按优先级排序）】\n";
    for (const auto& suggestion : analysis.suggestions) {
        report += fmt::format("  {} [{}] {}\n", priority_marker(suggestion.priority),
                              suggestion.priority, suggestion.text);
    }
    return report;
}

} // namespace app
