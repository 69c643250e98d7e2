/*
 * Supplies text extraction, the JSON forms of a finding and the competitor comparison.
 * extract_text strips markup by scanning for brackets instead of parsing, and its result is what
 * the page rules count as words. The two issue writers emit the same four fields in different key
 * orders, one for storage and one for the report. competitors_reply serialises what
 * analyze_competitors builds, where only the domains vary with the site address.
 */
#include "analysis/seo_analyzer.h"

#include "analysis/unicode_text.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace seo_analyzer {
namespace {

// Removes every block from `open` to the following `close` (both case-insensitive), as long
// as both are found.
void remove_blocks(std::string& text, std::string_view open, std::string_view close) {
    // Lower bound of the next search; text before it holds no further opening.
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = unicode_text::find_ignoring_case(text, open, from);
        if (start == std::string::npos) {
            return;
        }
        // Without a closing mark the rest of the text stays as it is and the loop ends.
        const std::size_t end = unicode_text::find_ignoring_case(text, close, start + 1);
        if (end == std::string::npos) {
            return;
        }
        // Erasing can join two halves into a new opening: "<scr", a removed block, then "ipt>"
        // reads "<script>". The search therefore steps back by open.size() - 1, for "<script" from
        // 20 to 14, and to 0 near the beginning.
        text.erase(start, end + close.size() - start);
        // The text before `start` held no opening; only one that spans the joint is new.
        from = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
    }
}

} // namespace

std::string extract_text(std::string_view page_text) {
    std::string text(page_text);
    // Both passes precede the tag loop, since a "<" inside script code would be taken for a tag.
    // The openings lack ">" so that tags with attributes match too.
    remove_blocks(text, "<script", "</script>");
    remove_blocks(text, "<style", "</style>");
    std::string kept;
    kept.reserve(text.size());
    bool in_tag = false;
    std::size_t position = 0;
    // Jumps from bracket to bracket and keeps the stretches outside tags. For "a<b>c" it keeps
    // "a", skips "b", keeps "c" and yields "ac". Nothing is inserted where a tag stood, and
    // brackets themselves are never kept.
    while (position < text.size()) {
        const std::size_t mark = unicode_text::find_angle_bracket(text, position);
        const std::size_t text_end = mark == std::string::npos ? text.size() : mark;
        if (!in_tag) {
            kept.append(text, position, text_end - position);
        }
        if (mark == std::string::npos) {
            break;
        }
        in_tag = text[mark] == '<';
        position = mark + 1;
    }
    // Keeps indentation and line breaks in the markup from inflating the character count.
    return unicode_text::collapse_whitespace(kept);
}

void write_stored_issue(JsonWriter& writer, const SeoIssue& issue) {
    writer.begin_object();
    writer.field("severity", issue.severity);
    writer.field("category", issue.category);
    writer.field("description", issue.description);
    writer.field("location", issue.location);
    writer.end_object();
}

// Same fields as write_stored_issue with the keys ascending, as the report around it requires.
void write_reported_issue(JsonWriter& writer, const SeoIssue& issue) {
    writer.begin_object();
    writer.field("category", issue.category);
    writer.field("description", issue.description);
    writer.field("location", issue.location);
    writer.field("severity", issue.severity);
    writer.end_object();
}

std::string competitor_domain_base(std::string_view site_url) {
    std::string_view domain = site_url;
    // Loops rather than single tests, so a repeated prefix or several trailing slashes go too.
    // Matching is case-sensitive, a path or port stays, and input of nothing but a scheme yields
    // an empty string.
    while (domain.starts_with("https://")) {
        domain.remove_prefix(8);
    }
    while (domain.starts_with("http://")) {
        domain.remove_prefix(7);
    }
    while (domain.ends_with('/')) {
        domain.remove_suffix(1);
    }
    return std::string(domain);
}

CompetitorAnalysis analyze_competitors(std::string_view site_url) {
    const std::string base = competitor_domain_base(site_url);
    const auto domain = [&](int number) {
        return "competitor" + std::to_string(number) + "-" + base + ".com";
    };
    // Lists are matched by position: details follow the order of competitors, and both score lists
    // have one entry for each of the five dimensions.
    return CompetitorAnalysis{
        .competitors = {{domain(1), 92.0}, {domain(2), 87.0}, {domain(3), 85.0}},
        .details = {{.domain = domain(1),
                     .summary = "使用了 WebP 图片，但缺少 alt 属性；标题包含核心关键词。",
                     .title = "示例标题 - 静态网站优化",
                     .load_speed = "快 (1.2s)",
                     .has_webp = true,
                     .has_alt = false,
                     .has_structured_data = true},
                    {.domain = domain(2),
                     .summary = "无图片优化，页面加载慢；但 meta 描述完整。",
                     .title = "Another Site",
                     .load_speed = "中 (2.8s)",
                     .has_webp = false,
                     .has_alt = true,
                     .has_structured_data = false}},
        .suggestions = {{"高", "为所有产品图片补充 alt 描述，参考竞争对手的关键词策略。"},
                        {"中", "将网站图片转为 WebP 格式，可节省约 35% 流量。"},
                        {"低", "添加结构化数据（JSON-LD）以增强搜索结果展示。"}},
        .dimensions = {"图片优化", "Meta 标签", "结构化数据", "加载速度", "移动适配"},
        .site_scores = {45, 60, 20, 55, 70},
        .competitor_scores = {80, 75, 60, 70, 65},
    };
}

std::string competitors_reply(std::string_view site_url) {
    const CompetitorAnalysis analysis = analyze_competitors(site_url);
    // The ordered variant keeps keys in insertion order; plain nlohmann::json would sort them.
    auto competitors = nlohmann::ordered_json::array();
    // Stops at the shorter list: with three competitors and two details, two entries are written.
    for (std::size_t index = 0;
         index < std::min(analysis.competitors.size(), analysis.details.size()); ++index) {
        const Competitor& competitor = analysis.competitors[index];
        const CompetitorDetail& detail = analysis.details[index];
        competitors.push_back({{"domain", competitor.domain},
                               {"similarity", competitor.similarity},
                               {"title", detail.title},
                               {"has_webp", detail.has_webp},
                               {"has_alt", detail.has_alt},
                               {"has_structured_data", detail.has_structured_data},
                               {"load_speed", detail.load_speed},
                               {"summary", detail.summary}});
    }
    // dump() throws if a string is not valid UTF-8, which the site address can cause through the
    // domains.
    return nlohmann::ordered_json{{"competitors", std::move(competitors)}}.dump();
}

} // namespace seo_analyzer
