#pragma once

#include "core/error.h"
#include "core/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records of the text service's replies and the inspiration step's ideas, decoded by the
// strict rules of strict_json.h:
//
//     auto reply = strict_json::decode<ApiKeywordResponse>(body);
//     if (!reply) { /* reply.error() is AppError::Json */ }

// How contested a keyword is.
struct ApiCompetition {
    std::optional<std::string> level;
    std::optional<int64_t> page_count;
    std::optional<std::string> page_count_text;
    friend bool operator==(const ApiCompetition&, const ApiCompetition&) = default;
};

// A keyword's search volume.
struct ApiSearchVolume {
    std::optional<std::string> range;
    std::optional<int64_t> range_max;
    std::optional<int64_t> range_min;
    std::optional<int64_t> start;
    friend bool operator==(const ApiSearchVolume&, const ApiSearchVolume&) = default;
};

// One long-tail keyword.
struct ApiLongtailSuggestion {
    std::optional<std::string> advantage;
    std::optional<std::string> term;
    friend bool operator==(const ApiLongtailSuggestion&, const ApiLongtailSuggestion&) = default;
};

// The result of a keyword check ("web_word_check").
struct ApiKeywordContent {
    std::optional<ApiCompetition> competition;
    std::optional<std::string> keyword;
    // Empty when the key is missing; a null there is refused.
    std::vector<ApiLongtailSuggestion> longtail_suggestions;
    std::optional<ApiSearchVolume> search_volume;
    friend bool operator==(const ApiKeywordContent&, const ApiKeywordContent&) = default;
};

// One web site found by a data-source search.
struct ApiWebResult {
    std::optional<std::string> name;
    std::optional<std::string> url;
    friend bool operator==(const ApiWebResult&, const ApiWebResult&) = default;
};

// The result of a data-source search ("web_word_search"). `ok` is text, never a switch.
struct ApiSearchContent {
    std::optional<std::string> ok;
    std::optional<std::vector<std::string>> results;
    std::optional<std::vector<ApiWebResult>> web;
    friend bool operator==(const ApiSearchContent&, const ApiSearchContent&) = default;
};

struct ApiKeywordResponse {
    bool success = false;
    std::optional<ApiKeywordContent> content;
    friend bool operator==(const ApiKeywordResponse&, const ApiKeywordResponse&) = default;
};

struct ApiSearchResponse {
    bool success = false;
    std::optional<ApiSearchContent> content;
    friend bool operator==(const ApiSearchResponse&, const ApiSearchResponse&) = default;
};

// The text service's answer as the article-development steps read it; content is any value.
struct DevelopApiResponse {
    bool success = false;
    std::optional<nlohmann::json> content;
    friend bool operator==(const DevelopApiResponse&, const DevelopApiResponse&) = default;
};

// One article idea of the "web_find_inspiration" answer; a missing key leaves its text empty
// (null is still an error).
struct InspirationItem {
    std::string hot_event;
    std::string keywords;
    std::string guid_keywords;
    friend bool operator==(const InspirationItem&, const InspirationItem&) = default;
};

// The ideas of an inspiration reply's content: for an array, every element that decodes as
// an `InspirationItem`, in order (the others are skipped silently); absent when the content
// is not an array.
std::optional<std::vector<InspirationItem>> read_inspiration_items(const nlohmann::json& content);

namespace strict_json {

template <> struct RecordFields<ApiCompetition> {
    static constexpr std::string_view name = "ApiCompetition";
    static constexpr auto fields = std::tuple{
        field("level", &ApiCompetition::level), field("page_count", &ApiCompetition::page_count),
        field("page_count_text", &ApiCompetition::page_count_text)};
};

template <> struct RecordFields<ApiSearchVolume> {
    static constexpr std::string_view name = "ApiSearchVolume";
    static constexpr auto fields = std::tuple{
        field("range", &ApiSearchVolume::range), field("range_max", &ApiSearchVolume::range_max),
        field("range_min", &ApiSearchVolume::range_min), field("start", &ApiSearchVolume::start)};
};

template <> struct RecordFields<ApiLongtailSuggestion> {
    static constexpr std::string_view name = "ApiLongtailSuggestion";
    static constexpr auto fields = std::tuple{field("advantage", &ApiLongtailSuggestion::advantage),
                                              field("term", &ApiLongtailSuggestion::term)};
};

template <> struct RecordFields<ApiKeywordContent> {
    static constexpr std::string_view name = "ApiKeywordContent";
    static constexpr auto fields = std::tuple{
        field("competition", &ApiKeywordContent::competition),
        field("keyword", &ApiKeywordContent::keyword),
        defaulted_field("longtail_suggestions", &ApiKeywordContent::longtail_suggestions),
        field("search_volume", &ApiKeywordContent::search_volume)};
};

template <> struct RecordFields<ApiWebResult> {
    static constexpr std::string_view name = "ApiWebResult";
    static constexpr auto fields =
        std::tuple{field("name", &ApiWebResult::name), field("url", &ApiWebResult::url)};
};

template <> struct RecordFields<ApiSearchContent> {
    static constexpr std::string_view name = "ApiSearchContent";
    static constexpr auto fields =
        std::tuple{field("ok", &ApiSearchContent::ok), field("results", &ApiSearchContent::results),
                   field("web", &ApiSearchContent::web)};
};

template <> struct RecordFields<ApiKeywordResponse> {
    static constexpr std::string_view name = "ApiKeywordResponse";
    static constexpr auto fields = std::tuple{field("success", &ApiKeywordResponse::success),
                                              field("content", &ApiKeywordResponse::content)};
};

template <> struct RecordFields<ApiSearchResponse> {
    static constexpr std::string_view name = "ApiSearchResponse";
    static constexpr auto fields = std::tuple{field("success", &ApiSearchResponse::success),
                                              field("content", &ApiSearchResponse::content)};
};

template <> struct RecordFields<DevelopApiResponse> {
    static constexpr std::string_view name = "DevelopApiResponse";
    static constexpr auto fields = std::tuple{field("success", &DevelopApiResponse::success),
                                              field("content", &DevelopApiResponse::content)};
};

template <> struct RecordFields<InspirationItem> {
    static constexpr std::string_view name = "InspirationItem";
    static constexpr auto fields =
        std::tuple{defaulted_field("hot_event", &InspirationItem::hot_event),
                   defaulted_field("keywords", &InspirationItem::keywords),
                   defaulted_field("guid_keywords", &InspirationItem::guid_keywords)};
};

} // namespace strict_json
