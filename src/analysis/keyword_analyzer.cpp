#include "analysis/keyword_analyzer.h"

#include "analysis/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace keyword_analyzer {
namespace {

constexpr unsigned bits_per_char = 16;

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

std::u32string decode(std::string_view text) {
    std::u32string characters;
    characters.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        characters += unicode_text::next_char(text, position);
    }
    return characters;
}

// A counted window of one page before it becomes a KeywordStat.
struct Candidate {
    WindowKey key;
    std::uint64_t frequency;
};

// A window of ideographs packed into one key (see WindowKey).
WindowKey window_key(std::u32string_view window) {
    WindowKey key = 0;
    for (const char32_t character : window) {
        key = (key << bits_per_char) | character;
    }
    return key;
}

// The text of a packed window.
std::string window_text(WindowKey key) {
    std::u32string characters;
    for (; key != 0; key >>= bits_per_char) {
        characters.insert(characters.begin(), static_cast<char32_t>(key & 0xFFFF));
    }
    std::string text;
    for (const char32_t character : characters) { // ideographs: three UTF-8 bytes each
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
    return text;
}

} // namespace

std::size_t WindowTable::slot_of(WindowKey key) const {
    // Fibonacci hashing: the top bits of the product depend on every bit of the key.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> (64 - slot_bits_);
    while (slots_[slot].key != 0 && slots_[slot].key != key) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void WindowTable::rehash(unsigned slot_bits) {
    slot_bits_ = slot_bits;
    slots_.assign(std::size_t{1} << slot_bits, Slot{});
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        slots_[slot_of(entries_[index].key)] = {entries_[index].key,
                                                static_cast<std::uint32_t>(index)};
    }
}

void WindowTable::reserve(std::size_t count) {
    unsigned bits = std::max(slot_bits_, 8u);
    while ((std::size_t{1} << bits) * 7 < count * 10) { // load factor at most 0.7
        ++bits;
    }
    if (bits != slot_bits_) {
        rehash(bits);
    }
    entries_.reserve(count);
}

void WindowTable::add(WindowKey key) {
    if ((entries_.size() + 1) * 10 > slots_.size() * 7) {
        rehash(std::max(slot_bits_ + 1, 8u));
    }
    Slot& slot = slots_[slot_of(key)];
    if (slot.key == 0) {
        slot = {key, static_cast<std::uint32_t>(entries_.size())};
        entries_.push_back({key, 1});
    } else {
        ++entries_[slot.index].count;
    }
}

bool WindowTable::contains(WindowKey key) const {
    return !slots_.empty() && slots_[slot_of(key)].key == key;
}

KeywordAnalyzer::KeywordAnalyzer() {
    for (const std::string_view word : STOP_WORDS) {
        const std::u32string characters = decode(word);
        if (characters.size() >= min_length() && characters.size() <= longest_window) {
            stop_words_.add(window_key(characters));
        }
    }
}

namespace {

// The text outside tags, script and style elements, not yet collapsed.
std::string scan_visible_text(std::string_view source) {
    using unicode_text::starts_with_ignoring_case;
    std::string kept;
    kept.reserve(source.size() / 2);
    bool in_tag = false;
    bool in_script = false;
    bool in_style = false;
    std::size_t position = 0;
    while (position < source.size()) {
        const std::size_t mark = unicode_text::find_angle_bracket(source, position);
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
            const std::size_t close = source.find('>', mark);
            position = close == std::string_view::npos ? source.size() : close + 1;
        } else {
            in_tag = true;
        }
    }
    return kept;
}

// Whether a character is a Chinese ideograph (the three CJK ranges the statistics use).
bool is_chinese_char(char32_t character) {
    return (character >= 0x4E00 && character <= 0x9FFF) ||
           (character >= 0x3400 && character <= 0x4DBF) ||
           (character >= 0xF900 && character <= 0xFAFF);
}

// Adds every window of 2 to 4 characters of one run of ideographs that is no stop word.
void count_ngrams(const KeywordAnalyzer& analyzer, std::u32string_view run, WindowTable& counts) {
    const std::size_t length = run.size();
    if (length < analyzer.min_length()) {
        return;
    }
    for (std::size_t window = analyzer.min_length(); window <= std::min(length, longest_window);
         ++window) {
        for (std::size_t start = 0; start + window <= length; ++start) {
            const WindowKey key = window_key(run.substr(start, window));
            if (!analyzer.is_stop_word(key)) {
                counts.add(key);
            }
        }
    }
}

// What a page's keywords are measured against. A keyword is made of ideographs only, which
// have no case, so looking it up in these texts as written gives the same answer as looking
// it up in their lower-cased forms.
struct PageContext {
    std::size_t total_chars = 0;
    std::string title;
    std::string h1_text;          // the h1 texts joined with single spaces
    std::string meta_description; // "" when the page has none
    std::string page_path;
};

// One counted window as a keyword; nothing when it occurs only once.
std::optional<KeywordStat> build_keyword_stats(std::string_view window, std::uint64_t count,
                                               const PageContext& page) {
    if (count <= 1) {
        return std::nullopt;
    }
    const double density = page.total_chars == 0
                               ? 0.0
                               : std::round(static_cast<double>(count) /
                                            static_cast<double>(page.total_chars) * 100.0 * 100.0) /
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

} // namespace

std::vector<KeywordStat> extract_keywords(const KeywordAnalyzer& analyzer, std::string_view source,
                                          std::string_view title,
                                          const std::vector<std::string>& h1_texts,
                                          const std::optional<std::string>& meta_description,
                                          std::string_view page_path) {
    const std::u32string text =
        decode(unicode_text::collapse_whitespace(scan_visible_text(source)));
    if (text.empty()) {
        return {};
    }
    WindowTable counts;
    counts.reserve(2048); // a typical page; larger ones grow
    std::size_t run_start = 0;
    for (std::size_t position = 0; position <= text.size(); ++position) {
        if (position == text.size() || !is_chinese_char(text[position])) {
            count_ngrams(analyzer,
                         std::u32string_view(text).substr(run_start, position - run_start), counts);
            run_start = position + 1;
        }
    }

    // Sorting the small counted records first and building only the survivors gives the same
    // list as building every record: the sort is stable and the cut keeps the first 50.
    std::vector<Candidate> candidates;
    for (const WindowTable::Entry& entry : counts.entries()) {
        if (entry.count > 1) {
            candidates.push_back({entry.key, entry.count});
        }
    }
    sort_by_count(candidates);
    if (candidates.size() > max_keywords_per_page) {
        candidates.resize(max_keywords_per_page);
    }
    const PageContext page{.total_chars = text.size(),
                           .title = std::string(title),
                           .h1_text = join_with_spaces(h1_texts),
                           .meta_description = meta_description.value_or(""),
                           .page_path = std::string(page_path)};
    std::vector<KeywordStat> stats;
    stats.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        stats.push_back(
            *build_keyword_stats(window_text(candidate.key), candidate.frequency, page));
    }
    return stats;
}

void write_keyword(JsonWriter& writer, const KeywordStat& stat) {
    writer.begin_object();
    writer.field("density", stat.density);
    writer.field("frequency", stat.frequency);
    writer.field("in_h1", stat.in_h1);
    writer.field("in_meta_description", stat.in_meta_description);
    writer.field("in_title", stat.in_title);
    writer.field("keyword", stat.keyword);
    writer.field("page_path", stat.page_path);
    writer.end_object();
}

} // namespace keyword_analyzer
