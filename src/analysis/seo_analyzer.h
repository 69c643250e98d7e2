#pragma once

#include "analysis/json_writer.h"

#include <string>
#include <string_view>
#include <vector>

// The SEO engine's text extractor, its finding record and the canned competitor sample.
namespace seo_analyzer {

// A page's visible text: script and style blocks removed, tags dropped, white space collapsed
// to single spaces.
std::string extract_text(std::string_view page_text);

// One finding on one page.
struct SeoIssue {
    SeoIssue(std::string severity, std::string category, std::string description,
             std::string location)
        : severity(std::move(severity)), category(std::move(category)),
          description(std::move(description)), location(std::move(location)) {}

    std::string severity; // "error", "warning" or "info"
    std::string category; // "title", "meta", "structure", "image", "content", "performance"
    std::string description;
    std::string location; // the page's relative path

    friend bool operator==(const SeoIssue&, const SeoIssue&) = default;
};

// The finding as stored (keys in declaration order) and as reported (keys ascending).
void write_stored_issue(JsonWriter& writer, const SeoIssue& issue);
void write_reported_issue(JsonWriter& writer, const SeoIssue& issue);

struct Competitor {
    std::string domain;
    double similarity = 0;
};

struct CompetitorDetail {
    std::string domain;
    std::string summary;
    std::string title;
    std::string load_speed;
    bool has_webp = false;
    bool has_alt = false;
    bool has_structured_data = false;
};

struct CompetitorSuggestion {
    std::string priority;
    std::string text;
};

// A fixed sample to show beside the user's site: nothing is fetched or measured, only the
// competitor domains are formed from the site address.
struct CompetitorAnalysis {
    std::vector<Competitor> competitors;
    std::vector<CompetitorDetail> details;
    std::vector<CompetitorSuggestion> suggestions;
    std::vector<std::string> dimensions;
    std::vector<double> site_scores;
    std::vector<double> competitor_scores;
};

// The site address without its leading "https://" and "http://" prefixes and trailing "/".
std::string competitor_domain_base(std::string_view site_url);

CompetitorAnalysis analyze_competitors(std::string_view site_url);

// The competitor command's reply: {"competitors": [...]} with the first two competitors, each
// merged with its details (keys in record order: domain, similarity, title, the three flags,
// load_speed, summary).
std::string competitors_reply(std::string_view site_url);

} // namespace seo_analyzer
