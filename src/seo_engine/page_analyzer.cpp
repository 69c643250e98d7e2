/*
 * Scores an HTML page for search engines and lists what is wrong with it. measure_page() gathers
 * all figures from the source first; the score functions and find_issues() then work from those
 * figures alone and never look at the HTML again. analyze_page() runs these steps, adds the parts
 * to a score of at most 100 and attaches the page's keywords. The functions after it turn finished
 * results into suggestions and JSON. Scores and issues test the same figures separately, so a
 * limit changed in one place usually has to change in the other.
 */
#include "seo_engine/page_analyzer.h"

#include "seo_engine/html_query.h"
#include "seo_engine/unicode_text.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace seo_analyzer {
namespace {

using html_query::Selector;
using unicode_text::char_count;
using unicode_text::find_ignoring_case;
using unicode_text::starts_with_ignoring_case;

// These texts end up in the quality fields of the report.
constexpr std::string_view note_separator = "；";
constexpr std::string_view no_notes = "良好";

// Points of one score part with the notes it adds to a quality text.
struct PartScore {
    std::int64_t points = 0;
    std::vector<std::string_view> notes;
};

// No notes means nothing to remark on, so a title of 12 characters, which earns none, reads "良好".
std::string quality_text(const std::vector<std::string_view>& notes) {
    if (notes.empty()) {
        return std::string(no_notes);
    }
    return fmt::format("{}", fmt::join(notes, note_separator));
}

// A plain substring search that ignores case and knows nothing of HTML structure, so a needle
// matches wherever it stands in the text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view needle) {
        return find_ignoring_case(text, needle) != std::string_view::npos;
    });
}

std::string trimmed_text(const GumboNode* element) {
    return std::string(unicode_text::trim(html_query::text_content(element)));
}

// Each image adds at most one to each counter: lacking both width and height counts once, and so
// does a source holding two of the size words. An empty alt counts as a missing one.
void measure_images(const html_query::Document& document, PageMeasurements& page) {
    for (const GumboNode* image : document.select_all(Selector{.tag = "img"})) {
        ++page.img_total;
        const auto alt = html_query::attribute(image, "alt");
        if (!alt || alt->empty()) {
            ++page.img_no_alt;
        }
        if (!html_query::attribute(image, "width") || !html_query::attribute(image, "height")) {
            ++page.img_no_width_height;
        }
        // Size is judged from the address alone, case-sensitively; no image is opened. A missing
        // src becomes an empty string, which matches none of the words.
        const std::string_view source = html_query::attribute(image, "src").value_or("");
        if (source.find("original") != std::string_view::npos ||
            source.find("large") != std::string_view::npos ||
            source.find("full") != std::string_view::npos) {
            ++page.large_images;
        }
    }
}

void measure_links(const html_query::Document& document, PageMeasurements& page) {
    for (const GumboNode* link : document.select_all(Selector{.tag = "a", .attribute = "href"})) {
        // Dereferenced without a test because the selector asks for links that have an href.
        const std::string_view href = *html_query::attribute(link, "href");
        // External means an absolute http or https address, whatever its host. "/about" counts as
        // internal, while "#top", script, mail and phone links count as neither.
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

// Points go by length in characters: 1 to 9 give 10, 10 to 60 give 20, longer ones 15. The result
// can be negative: an empty title gets 0 - 5 = -5, which analyze_page() raises to 0 when it adds
// up the score.
PartScore title_score(const PageMeasurements& page) {
    PartScore part;
    const std::uint64_t length = page.title_length;
    if (length == 0) {
        part.notes.push_back("缺少标题");
    } else if (length <= 9) {
        part = {10, {"标题过短"}};
    } else if (length <= 60) {
        part.points = 20;
        // Affects the note only; every length from 10 to 60 earns the same 20 points.
        if (length >= 15 && length <= 35) {
            part.notes.push_back("标题长度适中");
        }
    } else {
        part = {15, {"标题过长"}};
    }
    // Very short titles in few bytes (Latin letters, one ideograph) say too little.
    if (length <= 5 && page.title.size() < 6) {
        part.points -= 5;
        part.notes.push_back("标题内容过少");
    }
    return part;
}

// The points and the whole quality text of the description.
std::pair<std::int64_t, std::string> description_score(const PageMeasurements& page) {
    // A missing description and an empty one both score 0 but get different texts, which is why
    // the optional is tested before the length.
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
    // Lengths from 50 to 160 earn full points. The note is narrower: 100 characters are called
    // "描述长度适中", while 60 give no note and so read "良好".
    if (length <= 160) {
        return {15, quality_text(length >= 70 && length <= 155
                                     ? std::vector<std::string_view>{"描述长度适中"}
                                     : std::vector<std::string_view>{})};
    }
    return {12, quality_text({"描述过长（超过160字符）"})};
}

// One h1 is best, several cost 3 points and none costs 5. h1_texts holds only headings with text,
// so an empty h1 counts as none. A missing h2 matters only from 51 characters of content on. The
// result stays between 2 and 10.
std::int64_t headings_score(const PageMeasurements& page) {
    const std::size_t h1_count = page.h1_texts.size();
    std::int64_t points = h1_count == 0 ? 5 : h1_count == 1 ? 10 : 7;
    if (page.h2_count == 0 && page.word_count >= 51) {
        points -= 3;
    }
    return points;
}

std::int64_t images_score(const PageMeasurements& page) {
    if (page.img_total == 0) {
        return 15;
    }
    // Each fault has its own cap so that one kind cannot use up all the points. Four images
    // without alt, two without dimensions and one large give 9 + 2 + 2 = 13, leaving 2. The caps
    // add up to 18, more than the 15 available, hence the floor at 0.
    const auto deduction = std::min<std::uint64_t>(3 * page.img_no_alt, 9) +
                           std::min<std::uint64_t>(page.img_no_width_height, 3) +
                           std::min<std::uint64_t>(2 * page.large_images, 6);
    return std::max<std::int64_t>(15 - static_cast<std::int64_t>(deduction), 0);
}

// word_count is a number of characters, not of words, so the steps at 100 and 300 are characters
// too.
std::int64_t content_score(const PageMeasurements& page) {
    if (page.word_count >= 300) {
        return 15;
    }
    if (page.word_count >= 100) {
        return 9;
    }
    return page.word_count >= 1 ? 4 : 0;
}

// The worst case is 8 - 3 - 2 = 3 points, for more than 20 images, 4 or more large ones and 16 or
// more external links, so no floor is needed.
std::int64_t performance_score(const PageMeasurements& page) {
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

// Issues come out in the fixed order of the tests below. The severity strings matter beyond
// display, because suggestion_for() derives its priority from them.
std::vector<SeoIssue> find_issues(const PageMeasurements& page, const std::string& location) {
    std::vector<SeoIssue> issues;
    const auto add = [&](std::string_view severity, std::string_view category,
                         std::string description) {
        issues.emplace_back(std::string(severity), std::string(category), std::move(description),
                            location);
    };
    if (page.title_length == 0) {
        add("error", "title", "缺少页面标题");
    } else if (page.title_length <= 9) {
        add("warning", "title", fmt::format("标题过短（{}字符），建议15-35字符", page.title_length));
    } else if (page.title_length > 60) {
        add("info", "title", fmt::format("标题过长（{}字符），建议不超过60字符", page.title_length));
    }
    // A description that is present but empty has length 0 and is reported as too short; only an
    // absent one gets the warning.
    if (!page.meta_description) {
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
        add("warning", "content", fmt::format("页面内容过少（{}字），建议300字以上", page.word_count));
    }
    if (page.external_links >= 16) {
        add("info", "performance",
            fmt::format("外部链接较多（{}个），可能影响页面权重", page.external_links));
    }
    return issues;
}

} // namespace

PageMeasurements measure_page(std::string_view source) {
    const html_query::Document document(source);
    PageMeasurements page;
    // Without a title element the title stays empty, so a missing title and a blank one are
    // treated alike from here on.
    if (const GumboNode* title = document.select_first(Selector{.tag = "title"})) {
        page.title = trimmed_text(title);
    }
    page.title_length = char_count(page.title);
    const Selector description{.tag = "meta", .attribute = "name", .value = "description"};
    if (const GumboNode* meta = document.select_first(description)) {
        // A description tag without a content attribute leaves the optional unset, the same as
        // having no tag. The content is stored untrimmed, so surrounding spaces count towards its
        // length.
        if (const auto content = html_query::attribute(meta, "content")) {
            page.meta_description = std::string(*content);
            page.meta_desc_length = char_count(*content);
        }
    }
    for (const GumboNode* heading : document.select_all(Selector{.tag = "h1"})) {
        // Blank headings are dropped here, which also keeps them out of the h1 count in scores,
        // issues and report.
        if (std::string text = trimmed_text(heading); !text.empty()) {
            page.h1_texts.push_back(std::move(text));
        }
    }
    page.h2_count = document.select_all(Selector{.tag = "h2"}).size();
    page.h3_count = document.select_all(Selector{.tag = "h3"}).size();
    page.word_count = char_count(extract_text(source));
    measure_images(document, page);
    // Looked up in the raw source, not the parsed tree. Any one marker is enough, whether JSON-LD
    // or microdata attributes.
    page.has_structured_data =
        contains_any(source, {"application/ld+json", "itemscope", "itemprop", "itemtype"});
    // The quotes are part of the needle, so both quoting styles are listed.
    page.has_viewport = contains_any(source, {"name=\"viewport\"", "name='viewport'"});
    measure_links(document, page);
    return page;
}

// Scales to tenths, rounds halves away from zero and scales back: 72.25 becomes 722.5, then 723,
// then 72.3.
double round_to_tenth(double value) { return std::round(value * 10.0) / 10.0; }

PageAnalysis analyze_page(std::string_view source, std::string_view relative_path,
                          const keyword_analyzer::KeywordAnalyzer& analyzer) {
    PageAnalysis analysis;
    analysis.page_path = std::string(relative_path);
    analysis.measurements = measure_page(source);
    // Refers into analysis, so the measurements must not be replaced while the scoring below still
    // uses it.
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
    // Only the title part can be negative, so only it is raised to 0. The stored parts.title keeps
    // its -5, which means the stored parts may add up to less than the score.
    const std::int64_t sum = std::max<std::int64_t>(parts.title, 0) + parts.description +
                             parts.headings + parts.images + parts.content +
                             parts.structured_data + parts.viewport + parts.performance;
    analysis.score = round_to_tenth(static_cast<double>(sum));
    analysis.title_quality = quality_text(title.notes);
    analysis.meta_desc_quality = std::move(description_quality);
    analysis.issues = find_issues(page, analysis.page_path);
    // Keywords are checked against the title, h1 texts and description measured above, so this has
    // to follow measure_page().
    analysis.keywords = keyword_analyzer::extract_keywords(
        analyzer, source, page.title, page.h1_texts, page.meta_description, relative_path);
    return analysis;
}

// Any severity other than "error" or "warning" gets the lowest priority, "低". The issue's
// description is reused word for word as the suggestion.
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
    // ordered_json writes fields in the order they were inserted, where plain json sorts them by
    // key. Starting from an explicit array makes an empty list dump as "[]" and not "null".
    auto array = nlohmann::ordered_json::array();
    for (const SeoIssue& issue : issues) {
        array.push_back(to_json<nlohmann::ordered_json>(issue));
    }
    return array.dump();
}

// The score parts and the keywords are not part of this report; a caller that needs them takes
// them from the analysis.
nlohmann::json page_report(const PageAnalysis& analysis) {
    const PageMeasurements& page = analysis.measurements;
    auto issues = nlohmann::json::array();
    for (const SeoIssue& issue : analysis.issues) {
        issues.push_back(to_json<nlohmann::json>(issue));
    }
    // nlohmann::json makes an object of a braced list only if every element is a pair that starts
    // with a string; one entry of another shape would turn the whole level into an array. An
    // absent description is written as null, which keeps it apart from an empty one.
    return {
        {"page_path", analysis.page_path},
        {"page_title", page.title},
        {"score", analysis.score},
        {"title_length", page.title_length},
        {"title_quality", analysis.title_quality},
        {"meta_description", page.meta_description ? nlohmann::json(*page.meta_description)
                                                   : nlohmann::json(nullptr)},
        {"meta_desc_length", page.meta_desc_length},
        {"meta_desc_quality", analysis.meta_desc_quality},
        {"headings",
         {{"h1_count", page.h1_texts.size()},
          {"h1_texts", page.h1_texts},
          {"h2_count", page.h2_count},
          {"h3_count", page.h3_count}}},
        {"images",
         {{"total", page.img_total},
          {"no_alt", page.img_no_alt},
          {"no_width_height", page.img_no_width_height},
          {"large_images", page.large_images}}},
        {"has_viewport", page.has_viewport},
        {"has_structured_data", page.has_structured_data},
        {"word_count", page.word_count},
        {"link_count", {{"internal", page.internal_links}, {"external", page.external_links}}},
        {"issues", std::move(issues)},
    };
}

} // namespace seo_analyzer
