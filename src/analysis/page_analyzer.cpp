/*
 * Turns the source of one page into a scored analysis and writes that analysis as JSON.
 * measure_page parses the source once and gathers counts and texts into a PageMeasurements. The
 * score functions and find_issues then read only those numbers and never touch the markup, so a
 * threshold that appears both as points and as a finding has to be changed in both places.
 * analyze_page fixes the order: depth check, measuring, scoring, findings, keywords. The eight
 * parts reach at most 20+15+10+15+15+10+5+10 = 100 points.
 */
#include "analysis/page_analyzer.h"

#include "analysis/html_query.h"
#include "analysis/unicode_text.h"
#include "core/text_checks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace seo_analyzer {
namespace {

using html_query::Selector;
using unicode_text::char_count;
using unicode_text::starts_with_ignoring_case;

constexpr std::string_view note_separator = "；";
// Stands in when a part has no notes, which also happens for middling values: a title of 40
// characters earns 20 points, no note, and therefore this text.
constexpr std::string_view no_notes = "良好";
constexpr std::string_view not_analysed = "未分析";

// Points of one score part with the notes it adds to a quality text.
struct PartScore {
    std::int64_t points = 0;
    // Views, not copies: the notes added here are string literals and live forever. A note built
    // at run time would dangle.
    std::vector<std::string_view> notes;
};

// Joins notes in the order they were added; a page without a title yields "缺少标题；标题内容过少".
std::string quality_text(const std::vector<std::string_view>& notes) {
    if (notes.empty()) {
        return std::string(no_notes);
    }
    return fmt::format("{}", fmt::join(notes, note_separator));
}

// Matching is case-sensitive, so callers pass lower-cased text together with lower-case needles.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(
        needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

std::string trimmed_text(const GumboNode* element) {
    return std::string(unicode_text::trim(html_query::text_content(element)));
}

void measure_images(const std::vector<const GumboNode*>& images, PageMeasurements& page) {
    for (const GumboNode* image : images) {
        ++page.img_total;
        const auto alt = html_query::attribute(image, "alt");
        // A missing alt and an empty one count alike.
        if (!alt || alt->empty()) {
            ++page.img_no_alt;
        }
        // Counts the image once, whether one of the two attributes is absent or both are.
        if (!html_query::attribute(image, "width") || !html_query::attribute(image, "height")) {
            ++page.img_no_width_height;
        }
        // Size is guessed from the address alone, by case-sensitive substring: "enlarged.png"
        // counts because it contains "large". Several matching words still count the image once.
        const std::string_view source = html_query::attribute(image, "src").value_or("");
        if (source.find("original") != std::string_view::npos ||
            source.find("large") != std::string_view::npos ||
            source.find("full") != std::string_view::npos) {
            ++page.large_images;
        }
    }
}

void measure_links(const std::vector<const GumboNode*>& links, PageMeasurements& page) {
    for (const GumboNode* link : links) {
        // Dereferenced without a check because the caller's selector asks for anchors with href;
        // an element lacking it would be undefined behaviour here.
        const std::string_view href = *html_query::attribute(link, "href");
        // The scheme alone decides: absolute http and https links are external, without a
        // comparison of hosts. Fragments and the three schemes below count as neither kind, and
        // what remains, an empty href included, is internal.
        if (starts_with_ignoring_case(href, "http://") ||
            starts_with_ignoring_case(href, "https://")) {
            ++page.external_links;
        } else if (!href.starts_with('#') && !starts_with_ignoring_case(href, "javascript:") &&
                   !starts_with_ignoring_case(href, "mailto:") &&
                   !starts_with_ignoring_case(href, "tel:")) {
            ++page.internal_links;
        }
    }
}

PartScore title_score(const PageMeasurements& page) {
    PartScore part;
    const std::uint64_t length = page.title_length;
    if (length == 0) {
        part.notes.push_back("缺少标题");
    } else if (length <= 9) {
        part = {10, {"标题过短"}};
    } else if (length <= 60) {
        part.points = 20;
        // Lengths 10 to 14 and 36 to 60 get the full 20 points but no note.
        if (length >= 15 && length <= 35) {
            part.notes.push_back("标题长度适中");
        }
    } else {
        part = {15, {"标题过长"}};
    }
    // Very short titles in few bytes (Latin letters, one ideograph) say too little.
    if (length <= 5 && page.title.size() < 6) {
        // Applied on top of the branch above: "Home" (4 characters, 4 bytes) gets 10 - 5 = 5,
        // while two ideographs take 6 bytes and keep 10. An empty title ends at -5, which
        // analyze_page raises to 0 in the sum only.
        part.points -= 5;
        part.notes.push_back("标题内容过少");
    }
    return part;
}

// The points and the whole quality text of the description.
std::pair<std::int64_t, std::string> description_score(const PageMeasurements& page) {
    // Absent and empty both score 0 but read differently in the report, which is why the optional
    // is tested before the length.
    if (!page.meta_description) {
        return {0, "缺少meta description"};
    }
    const std::uint64_t length = page.meta_desc_length;
    if (length == 0) {
        return {0, "meta description为空"};
    }
    if (length <= 49) {
        return {7, quality_text({"描述过短（不足50字符）"})};
    }
    // Lengths 50 to 160 score 15, yet only 70 to 155 earn the note; 60 characters give 15 points
    // and the no-notes text.
    if (length <= 160) {
        return {15, quality_text(length >= 70 && length <= 155
                                     ? std::vector<std::string_view>{"描述长度适中"}
                                     : std::vector<std::string_view>{})};
    }
    return {12, quality_text({"描述过长（超过160字符）"})};
}

std::int64_t headings_score(const PageMeasurements& page) {
    // Headings without text were already left out by measure_page, so a page whose only h1 is
    // blank counts as having none.
    const std::size_t h1_count = page.h1_texts.size();
    std::int64_t points = h1_count == 0 ? 5 : h1_count == 1 ? 10 : 7;
    // Short pages are excused from needing an h2. One h1, no h2 and 51 characters give 10 - 3 = 7;
    // the lowest result is 5 - 3 = 2.
    if (page.h2_count == 0 && page.word_count >= 51) {
        points -= 3;
    }
    return points;
}

std::int64_t images_score(const PageMeasurements& page) {
    if (page.img_total == 0) {
        return 15;
    }
    // Each kind of flaw is capped on its own. Two images without alt, five without dimensions and
    // one large cost 6 + 3 + 2 = 11, leaving 4.
    const auto deduction = std::min<std::uint64_t>(3 * page.img_no_alt, 9) +
                           std::min<std::uint64_t>(page.img_no_width_height, 3) +
                           std::min<std::uint64_t>(2 * page.large_images, 6);
    // The caps add up to 18, more than the 15 available, so the result is clamped. The cast comes
    // before the subtraction because an unsigned 15 - 18 would wrap to a huge number.
    return std::max<std::int64_t>(15 - static_cast<std::int64_t>(deduction), 0);
}

std::int64_t content_score(const PageMeasurements& page) {
    if (page.word_count >= 300) {
        return 15;
    }
    if (page.word_count >= 100) {
        return 9;
    }
    return page.word_count >= 1 ? 4 : 0;
}

std::int64_t performance_score(const PageMeasurements& page) {
    // The three deductions are independent, so the result stays between 3 (10 - 2 - 3 - 2) and 10.
    std::int64_t points = page.img_total > 20 ? 8 : 10;
    if (page.large_images >= 4) {
        points -= 3;
    } else if (page.large_images >= 1) {
        points -= 1;
    }
    if (page.external_links >= 16) {
        points -= 2;
    }
    return points;
}

std::vector<SeoIssue> find_issues(const PageMeasurements& page, const std::string& location) {
    std::vector<SeoIssue> issues;
    // Arguments go to SeoIssue by position and are all strings, so swapping severity and category
    // would still compile. The severity later decides the priority in suggestion_for.
    const auto add = [&](std::string_view severity, std::string_view category,
                         std::string description) {
        issues.emplace_back(std::string(severity), std::string(category), std::move(description),
                            location);
    };
    if (page.title_length == 0) {
        add("error", "title", "缺少页面标题");
    } else if (page.title_length <= 9) {
        add("warning", "title",
            fmt::format("标题过短（{}字符），建议15-35字符", page.title_length));
    } else if (page.title_length > 60) {
        add("info", "title",
            fmt::format("标题过长（{}字符），建议不超过60字符", page.title_length));
    }
    if (!page.meta_description) {
        // An empty description is present with length 0 and falls to the "too short" finding
        // instead. One above 160 characters loses points in description_score but produces no
        // finding.
        add("warning", "meta", "缺少meta description标签");
    } else if (page.meta_desc_length < 50) {
        add("info", "meta",
            fmt::format("meta description过短（{}字符），建议70-155字符", page.meta_desc_length));
    }
    if (page.h1_texts.empty()) {
        add("error", "structure", "缺少H1标签");
    } else if (page.h1_texts.size() >= 2) {
        add("warning", "structure",
            fmt::format("存在{}个H1标签，建议每页仅保留1个", page.h1_texts.size()));
    }
    if (page.img_no_alt > 0) {
        add("warning", "image", fmt::format("{}张图片缺少alt属性", page.img_no_alt));
    }
    if (page.large_images > 0) {
        add("info", "image", fmt::format("{}张图片可能未压缩", page.large_images));
    }
    if (!page.has_structured_data) {
        add("info", "structure", "缺少结构化数据（建议添加JSON-LD）");
    }
    if (!page.has_viewport) {
        add("warning", "meta", "缺少viewport meta标签，移动端显示可能不佳");
    }
    if (page.word_count < 100) {
        add("warning", "content",
            fmt::format("页面内容过少（{}字），建议300字以上", page.word_count));
    }
    if (page.external_links >= 16) {
        add("info", "performance",
            fmt::format("外部链接较多（{}个），可能影响页面权重", page.external_links));
    }
    return issues;
}

} // namespace

PageMeasurements measure_page(std::string_view source) {
    // Has to stay alive as long as the node pointers in found are used; the measurements hold
    // their own strings and outlive it.
    const html_query::Document document(source);
    // The selectors the rules use, matched in one pass over the document.
    enum { title, description, h1, h2, h3, img, link, selector_count };
    // The enum names index both this array and found, so the entries must keep the enum's order;
    // selector_count stays last because it gives the size.
    const std::array<Selector, selector_count> selectors = {
        Selector{.tag = "title"},
        Selector{.tag = "meta", .attribute = "name", .value = "description"},
        Selector{.tag = "h1"},
        Selector{.tag = "h2"},
        Selector{.tag = "h3"},
        Selector{.tag = "img"},
        Selector{.tag = "a", .attribute = "href"},
    };
    const auto found = document.select_each(selectors);

    PageMeasurements page;
    if (!found[title].empty()) {
        page.title = trimmed_text(found[title].front());
    }
    page.title_length = char_count(page.title);
    // Only the first matching meta element is consulted. Without a content attribute the
    // description stays absent, whereas content="" makes it present with length 0.
    if (!found[description].empty()) {
        if (const auto content = html_query::attribute(found[description].front(), "content")) {
            page.meta_description = std::string(*content);
            page.meta_desc_length = char_count(*content);
        }
    }
    for (const GumboNode* heading : found[h1]) {
        if (std::string text = trimmed_text(heading); !text.empty()) {
            page.h1_texts.push_back(std::move(text));
        }
    }
    page.h2_count = found[h2].size();
    page.h3_count = found[h3].size();
    // Counted from the raw source rather than the parsed tree, so the title's text is included.
    page.word_count = char_count(extract_text(source));
    measure_images(found[img], page);
    // Lower-cased once to make both substring searches below ignore case; they look at the whole
    // source, not at parsed elements.
    const std::string lowered = text_checks::ascii_lower(source);
    page.has_structured_data =
        contains_any(lowered, {"application/ld+json", "itemscope", "itemprop", "itemtype"});
    page.has_viewport = contains_any(lowered, {"name=\"viewport\"", "name='viewport'"});
    measure_links(found[link], page);
    return page;
}

double round_to_tenth(double value) {
    return std::round(value * 10.0) / 10.0;
}

PageAnalysis analyze_page(std::string_view source, std::string_view relative_path,
                          const keyword_analyzer::KeywordAnalyzer& analyzer) {
    PageAnalysis analysis;
    analysis.page_path = std::string(relative_path);
    // Must come before measure_page, which parses the source. On the early return the
    // measurements, parts and keywords keep their defaults.
    if (html_query::nesting_depth(source, max_nesting_depth) > max_nesting_depth) {
        analysis.title_quality = not_analysed;
        analysis.meta_desc_quality = not_analysed;
        analysis.issues.emplace_back(
            "error", "structure",
            fmt::format("页面元素嵌套超过{}层，已跳过分析", max_nesting_depth), analysis.page_path);
        return analysis;
    }
    analysis.measurements = measure_page(source);
    // A reference into analysis, so the measurements must be assigned before it is read and not
    // replaced afterwards.
    const PageMeasurements& page = analysis.measurements;

    const PartScore title = title_score(page);
    auto [description_points, description_quality] = description_score(page);
    ScoreParts& parts = analysis.parts;
    parts = {.title = title.points,
             .description = description_points,
             .headings = headings_score(page),
             .images = images_score(page),
             .content = content_score(page),
             .structured_data = page.has_structured_data ? 10 : 0,
             .viewport = page.has_viewport ? 5 : 0,
             .performance = performance_score(page)};
    // Only the title part can be negative; it is clamped here while parts.title keeps the raw
    // value. The other parts are never below 0.
    const std::int64_t sum = std::max<std::int64_t>(parts.title, 0) + parts.description +
                             parts.headings + parts.images + parts.content + parts.structured_data +
                             parts.viewport + parts.performance;
    analysis.score = round_to_tenth(static_cast<double>(sum));
    analysis.title_quality = quality_text(title.notes);
    analysis.meta_desc_quality = std::move(description_quality);
    analysis.issues = find_issues(page, analysis.page_path);
    analysis.keywords = keyword_analyzer::extract_keywords(
        analyzer, source, page.title, page.h1_texts, page.meta_description, relative_path);
    return analysis;
}

// A severity other than "error" or "warning", such as "info", becomes the lowest priority.
Suggestion suggestion_for(const SeoIssue& issue) {
    const std::string_view priority = issue.severity == "error"     ? "高"
                                      : issue.severity == "warning" ? "中"
                                                                    : "低";
    return {.priority = std::string(priority),
            .category = issue.category,
            .suggestion = issue.description,
            .page_path = issue.location,
            .status = "pending"};
}

std::string issues_json(const std::vector<SeoIssue>& issues) {
    JsonWriter writer;
    writer.begin_array();
    for (const SeoIssue& issue : issues) {
        write_stored_issue(writer, issue);
    }
    writer.end_array();
    return writer.take();
}

// Keys come out in the order of these calls, so a new field belongs at its alphabetical place
// within its object.
void write_page_report(JsonWriter& writer, const PageAnalysis& analysis) {
    const PageMeasurements& page = analysis.measurements;
    writer.begin_object();
    writer.field("has_structured_data", page.has_structured_data);
    writer.field("has_viewport", page.has_viewport);
    writer.key("headings");
    writer.begin_object();
    writer.field("h1_count", std::uint64_t{page.h1_texts.size()});
    writer.key("h1_texts");
    writer.begin_array();
    for (const std::string& text : page.h1_texts) {
        writer.value(text);
    }
    writer.end_array();
    writer.field("h2_count", page.h2_count);
    writer.field("h3_count", page.h3_count);
    writer.end_object();
    writer.key("images");
    writer.begin_object();
    writer.field("large_images", page.large_images);
    writer.field("no_alt", page.img_no_alt);
    writer.field("no_width_height", page.img_no_width_height);
    writer.field("total", page.img_total);
    writer.end_object();
    writer.key("issues");
    writer.begin_array();
    for (const SeoIssue& issue : analysis.issues) {
        write_reported_issue(writer, issue);
    }
    writer.end_array();
    writer.key("link_count");
    writer.begin_object();
    writer.field("external", page.external_links);
    writer.field("internal", page.internal_links);
    writer.end_object();
    writer.field("meta_desc_length", page.meta_desc_length);
    writer.field("meta_desc_quality", analysis.meta_desc_quality);
    writer.key("meta_description");
    // The key is written either way: null means no description, an empty string means an empty
    // one.
    if (page.meta_description) {
        writer.value(*page.meta_description);
    } else {
        writer.null();
    }
    writer.field("page_path", analysis.page_path);
    writer.field("page_title", page.title);
    writer.field("score", analysis.score);
    writer.field("title_length", page.title_length);
    writer.field("title_quality", analysis.title_quality);
    writer.field("word_count", page.word_count);
    writer.end_object();
}

} // namespace seo_analyzer
