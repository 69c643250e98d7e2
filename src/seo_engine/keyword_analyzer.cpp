/*
 * Finds the ideograph sequences that a page repeats most. extract_keywords() drives the work: it
 * strips the markup, collapses whitespace, splits the text into unbroken runs of ideographs and
 * has every window of each run counted. Windows seen more than once become statistics, which are
 * sorted and then cut to the page limit. The counts are keyed by views into the collapsed text, so
 * that string has to stay alive and unchanged until the statistics have copied their keywords.
 */
#include "seo_engine/keyword_analyzer.h"

#include "seo_engine/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace keyword_analyzer {
namespace {

// Lists of this many keywords or more are merge-sorted, shorter ones sorted by insertion.
constexpr std::size_t insertion_sort_limit = 21;

// The comparison is strict, so equal counts are never reordered and stay in reading order.
bool higher_count(const KeywordStat& first, const KeywordStat& second) {
    return first.frequency > second.frequency;
}

// The space keeps a keyword from matching across the end of one text and the start of the next.
// Addresses are compared, not contents, so a later text equal to the first still gets its space.
std::string join_with_spaces(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (&text != &texts.front()) {
            joined += ' ';
        }
        joined += text;
    }
    return joined;
}

} // namespace

// The set holds views of string literals, which live as long as the program. A word listed twice
// is stored once.
KeywordAnalyzer::KeywordAnalyzer() : stop_words_(std::size(STOP_WORDS)) {
    stop_words_.insert(std::begin(STOP_WORDS), std::end(STOP_WORDS));
}

void KeywordCounts::add(std::string_view window) {
    // The current size of entries_ is the slot a new window will take. For a known window
    // try_emplace changes nothing and returns the stored slot, so the two containers stay in step
    // as long as entries_ only grows at its end.
    const auto [found, inserted] = index_.try_emplace(window, entries_.size());
    if (inserted) {
        entries_.emplace_back(window, 1);
    } else {
        ++entries_[found->second].second;
    }
}

// Jumps from one angle bracket to the next and keeps the text between them while no flag is set.
// The script and style flags are separate from in_tag because '>' ends the opening tag but not the
// element. Nothing is put where a tag stood: "搜<b>索</b>" gives "搜索", which counts as one run.
std::string scan_visible_text(std::string_view source) {
    using unicode_text::starts_with_ignoring_case;
    std::string kept;
    kept.reserve(source.size() / 2);
    bool in_tag = false;
    bool in_script = false;
    bool in_style = false;
    std::size_t position = 0;
    while (position < source.size()) {
        const std::size_t mark = source.find_first_of("<>", position);
        const std::size_t text_end = mark == std::string_view::npos ? source.size() : mark;
        if (!in_tag && !in_script && !in_style) {
            kept.append(source.substr(position, text_end - position));
        }
        if (mark == std::string_view::npos) {
            break;
        }
        position = mark + 1;
        if (source[mark] == '>') {
            in_tag = false;
            continue;
        }
        // The tag tests look at most 20 characters ahead; every tested prefix is shorter.
        const std::string_view ahead = source.substr(mark);
        if (starts_with_ignoring_case(ahead, "<script")) {
            in_script = in_tag = true;
        } else if (starts_with_ignoring_case(ahead, "<style")) {
            in_style = in_tag = true;
        } else if (const bool script_end = starts_with_ignoring_case(ahead, "</script");
                   script_end || starts_with_ignoring_case(ahead, "</style")) {
            (script_end ? in_script : in_style) = false;
            // Moves past the whole closing tag, so its name is not taken for text. Without a '>'
            // the rest of the source is dropped and the loop ends.
            const std::size_t close = source.find('>', mark);
            position = close == std::string_view::npos ? source.size() : close + 1;
        } else {
            in_tag = true;
        }
    }
    return kept;
}

// Spaces, Latin letters and full-width punctuation such as U+FF0C lie outside these ranges, so
// they end a run.
bool is_chinese_char(char32_t character) {
    return (character >= 0x4E00 && character <= 0x9FFF) ||
           (character >= 0x3400 && character <= 0x4DBF) ||
           (character >= 0xF900 && character <= 0xFAFF);
}

void count_ngrams(const KeywordAnalyzer& analyzer, std::string_view run, KeywordCounts& counts) {
    // Byte offsets of the run's characters, with the end as the last offset.
    std::vector<std::size_t> offsets;
    // Windows are measured in characters but cut in bytes. Three ideographs of 3 bytes each give
    // offsets 0, 3, 6 and, once the end is added, 9; the windows are then bytes 0-6, 3-9 and 0-9.
    for (std::size_t position = 0; position < run.size();) {
        offsets.push_back(position);
        unicode_text::next_char(run, position);
    }
    // Taken before the end offset is added, so it is the number of characters. An empty run has
    // length 0 and returns below.
    const std::size_t length = offsets.size();
    if (length < analyzer.min_length()) {
        return;
    }
    offsets.push_back(run.size());
    for (std::size_t window = analyzer.min_length(); window <= std::min(length, longest_window);
         ++window) {
        for (std::size_t start = 0; start + window <= length; ++start) {
            const std::string_view text =
                run.substr(offsets[start], offsets[start + window] - offsets[start]);
            if (!analyzer.is_stop_word(text)) {
                counts.add(text);
            }
        }
    }
}

std::optional<KeywordStat> build_keyword_stats(std::string_view window, std::uint64_t count,
                                               const PageContext& page) {
    if (count <= 1) {
        return std::nullopt;
    }
    // Multiplying by 100 twice and dividing once leaves a percentage with two decimals: 3 of 700
    // characters is 42.857, rounded to 43, so 0.43. The total covers every character of the text,
    // not only ideographs.
    const double density =
        page.total_chars == 0
            ? 0.0
            : std::round(static_cast<double>(count) / static_cast<double>(page.total_chars) *
                         100.0 * 100.0) /
                  100.0;
    return KeywordStat{.keyword = std::string(window),
                       .frequency = count,
                       .density = density,
                       .in_title = page.title.find(window) != std::string::npos,
                       .in_h1 = page.h1_text.find(window) != std::string::npos,
                       .in_meta_description =
                           page.meta_description.find(window) != std::string::npos,
                       .page_path = page.page_path};
}

// Moves each entry forward past lower counts and stops at an equal one: 2, 5, 5 becomes 5, 5, 2
// with the earlier 5 still first.
void insert_by_count(std::vector<KeywordStat>& stats) {
    for (std::size_t index = 1; index < stats.size(); ++index) {
        for (std::size_t slot = index; slot > 0 && higher_count(stats[slot], stats[slot - 1]);
             --slot) {
            std::swap(stats[slot], stats[slot - 1]);
        }
    }
}

// Both branches are stable and give the same order, so the limit affects speed only.
void sort_by_count(std::vector<KeywordStat>& stats) {
    if (stats.size() < insertion_sort_limit) {
        insert_by_count(stats);
    } else {
        std::ranges::stable_sort(stats, higher_count);
    }
}

std::vector<KeywordStat> extract_keywords(const KeywordAnalyzer& analyzer, std::string_view source,
                                          std::string_view title,
                                          const std::vector<std::string>& h1_texts,
                                          const std::optional<std::string>& meta_description,
                                          std::string_view page_path) {
    const std::string collapsed = unicode_text::collapse_whitespace(scan_visible_text(source));
    const std::string_view text = collapsed; // the counted windows point into it
    const std::size_t total_chars = unicode_text::char_count(text);
    if (total_chars == 0) {
        return {};
    }
    KeywordCounts counts;
    std::size_t run_start = 0;
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (!is_chinese_char(unicode_text::next_char(text, position))) {
            // In "网站SEO优化" the S at byte 6 closes the run of bytes 0-6. E and O close nothing, as
            // start equals run_start there, and the next run begins at byte 9.
            if (start > run_start) {
                count_ngrams(analyzer, text.substr(run_start, start - run_start), counts);
            }
            run_start = position;
        }
    }
    // Counts the run that reaches the end of the text, which no other character has closed. It may
    // be empty.
    count_ngrams(analyzer, text.substr(run_start), counts);

    const PageContext page{.total_chars = total_chars,
                           .title = std::string(title),
                           .h1_text = join_with_spaces(h1_texts),
                           .meta_description = meta_description.value_or(""),
                           .page_path = std::string(page_path)};
    std::vector<KeywordStat> stats;
    for (const auto& [window, count] : counts.entries()) {
        if (auto stat = build_keyword_stats(window, count, page)) {
            stats.push_back(std::move(*stat));
        }
    }
    sort_by_count(stats);
    // Cut only after sorting, so the most frequent remain. The test matters because resize() would
    // pad a shorter list with blank entries.
    if (stats.size() > max_keywords_per_page) {
        stats.resize(max_keywords_per_page);
    }
    return stats;
}

nlohmann::json to_json(const KeywordStat& stat) {
    return {{"keyword", stat.keyword},
            {"frequency", stat.frequency},
            {"density", stat.density},
            {"in_title", stat.in_title},
            {"in_h1", stat.in_h1},
            {"in_meta_description", stat.in_meta_description},
            {"page_path", stat.page_path}};
}

} // namespace keyword_analyzer
