#pragma once

#include "analysis/keyword_analyzer.h"
#include "analysis/seo_analyzer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The per-page rules of the site analysis: measurements, the eight part scores, quality
// texts, findings, suggestions and keywords of one page. Pure: no file or database access.
namespace seo_analyzer {

// What the rules measure on one page ("characters" are Unicode scalar values).
struct PageMeasurements {
    std::string title;                           // trimmed, "" when the page has none
    std::uint64_t title_length = 0;              // characters
    std::optional<std::string> meta_description; // raw, absent when the page has none
    std::uint64_t meta_desc_length = 0;          // characters
    std::vector<std::string> h1_texts;           // trimmed, empty ones left out
    std::uint64_t h2_count = 0;
    std::uint64_t h3_count = 0;
    std::uint64_t word_count = 0; // characters of the visible text
    std::uint64_t img_total = 0;
    std::uint64_t img_no_alt = 0;
    std::uint64_t img_no_width_height = 0;
    std::uint64_t large_images = 0;
    bool has_structured_data = false;
    bool has_viewport = false;
    std::uint64_t internal_links = 0;
    std::uint64_t external_links = 0;
};

// The eight parts of a page score, in points.
struct ScoreParts {
    std::int64_t title = 0; // may fall to -5; counts as 0 in the score
    std::int64_t description = 0;
    std::int64_t headings = 0;
    std::int64_t images = 0;
    std::int64_t content = 0;
    std::int64_t structured_data = 0;
    std::int64_t viewport = 0;
    std::int64_t performance = 0;

    friend bool operator==(const ScoreParts&, const ScoreParts&) = default;
};

// One analysed page: what the report shows, the page_analysis row stores and the keyword and
// suggestion rows are made from.
struct PageAnalysis {
    std::string page_path;
    PageMeasurements measurements;
    ScoreParts parts;
    double score = 0; // one decimal
    std::string title_quality;
    std::string meta_desc_quality;
    std::vector<SeoIssue> issues;
    std::vector<keyword_analyzer::KeywordStat> keywords;
};

// One optimisation suggestion made from a finding.
struct Suggestion {
    std::string priority; // "高", "中" or "低"
    std::string category;
    std::string suggestion;
    std::string page_path;
    std::string status; // "pending" when created
};

PageMeasurements measure_page(std::string_view source);

// Rounds to one decimal, halves away from zero.
double round_to_tenth(double value);

// Nesting beyond this is hostile markup, not a page: real pages stay far below a few hundred
// levels, and the parser's work grows with the square of the depth.
inline constexpr std::size_t max_nesting_depth = 4096;

// Scores, quality texts, findings and keywords of one page from its source. A page nested
// deeper than max_nesting_depth is not parsed: it scores 0 with one finding that says so.
PageAnalysis analyze_page(std::string_view source, std::string_view relative_path,
                          const keyword_analyzer::KeywordAnalyzer& analyzer);

Suggestion suggestion_for(const SeoIssue& issue);

// The findings as stored in issues_json: a compact array, keys in declaration order.
std::string issues_json(const std::vector<SeoIssue>& issues);

// The page's object in the analysis report (keys ascending).
void write_page_report(JsonWriter& writer, const PageAnalysis& page);

} // namespace seo_analyzer
