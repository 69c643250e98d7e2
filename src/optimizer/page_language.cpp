/*
 * Decides whether a page reads as Chinese by walking its body once and tallying characters by
 * script. Tags, comments, hidden elements and entities are stepped over, and the remaining UTF-8
 * sequences are decoded and classified. Markup is searched in a lower-cased copy while text is
 * read from the page itself, so both must keep the same byte offsets.
 */
#include "optimizer/page_language.h"

#include "core/text_checks.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace page_language {
namespace {

constexpr std::uint64_t letters_per_word = 4;

enum class Script { none, han, syllabic, alphabetic };

// ASCII digits and punctuation, and ranges not listed here, give none and weigh nothing. The
// points excluded inside the ranges are signs, not letters: 0xD7 and 0xF7 are the multiplication
// and division signs, 0x37E and 0x387 are Greek punctuation.
Script script_of(char32_t c) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F)) {
        return Script::han;
    }
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x1100 && c <= 0x11FF) ||
        (c >= 0xAC00 && c <= 0xD7AF)) {
        return Script::syllabic; // kana, Hangul
    }
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
                       (c >= 0x1E00 && c <= 0x1EFF);
    // Greek, Cyrillic, Armenian, Hebrew, Arabic, the Indic scripts, Thai and Lao.
    const bool other_alphabet = (c >= 0x370 && c <= 0x6FF && c != 0x37E && c != 0x387) ||
                                (c >= 0x900 && c <= 0xEFF) || (c >= 0x1F00 && c <= 0x1FFF);
    return latin || other_alphabet ? Script::alphabetic : Script::none;
}

// The length must be 1 to 4 and fit in the text; the caller gets it from utf8_sequence_length.
// Bytes E4 B8 AD give 0x4000 + 0xE00 + 0x2D = 0x4E2D, a Han character. The cast to unsigned char
// keeps a negative char from filling the high bits.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t offset) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at + offset]));
    };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    }
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether the "<" at `at` opens markup; "a < b" is text.
bool starts_markup(const std::string& lower, std::size_t at) {
    if (at + 1 >= lower.size()) {
        return false;
    }
    const char next = lower[at + 1];
    return (next >= 'a' && next <= 'z') || next == '/' || next == '!' || next == '?';
}

// Where the markup that starts at `at` (a "<" in the lower-cased page) ends: after the
// comment, after the end tag of an element whose content is not shown, or after the tag.
std::size_t skip_markup(const std::string& lower, std::size_t at) {
    if (lower.compare(at, 4, "<!--") == 0) {
        const std::size_t end = lower.find("-->", at + 4);
        return end == std::string::npos ? lower.size() : end + 3;
    }
    std::size_t name_end = at + 1;
    while (name_end < lower.size() && is_name_char(lower[name_end])) {
        ++name_end;
    }
    // Empty for an end tag, as the slash is not a name character, so a stray script end tag is
    // skipped like a plain tag.
    const std::string name = lower.substr(at + 1, name_end - at - 1);
    std::size_t end = lower.find('>', name_end);
    end = end == std::string::npos ? lower.size() : end + 1;
    static constexpr std::array<std::string_view, 4> hidden_content{"script", "style", "template",
                                                                    "noscript"};
    for (const auto hidden : hidden_content) {
        if (name == hidden) {
            // Markup inside a hidden element is not parsed: the search goes straight for its end
            // tag, and without one the rest of the page counts as hidden.
            const std::size_t close = lower.find("</" + name, end);
            if (close == std::string::npos) {
                return lower.size();
            }
            const std::size_t close_end = lower.find('>', close);
            return close_end == std::string::npos ? lower.size() : close_end + 1;
        }
    }
    return end;
}

// An entity ("&amp;", "&#20013;") is markup, not a letter of the text: its length, or 0.
std::size_t entity_length(std::string_view text, std::size_t at) {
    // The semicolon has to come within 33 characters of the ampersand, with only letters, digits
    // or # between. The ampersand in "Q & A" meets a space first and gives 0, so it is read as
    // text.
    for (std::size_t end = at + 1; end < text.size() && end < at + 34; ++end) {
        const char c = text[end];
        if (c == ';') {
            return end > at + 1 ? end - at + 1 : 0;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#') {
            return 0;
        }
    }
    return 0;
}

} // namespace

bool is_mainly_chinese(std::string_view page) {
    const std::string lower = text_checks::ascii_lower(page);
    std::size_t at = lower.find("<body");
    if (at == std::string::npos) {
        const std::size_t head_end = lower.find("</head");
        at = head_end == std::string::npos ? 0 : head_end;
    }
    std::uint64_t han = 0;
    std::uint64_t syllables = 0;
    std::uint64_t letters = 0;
    while (at < page.size()) {
        if (page[at] == '<' && starts_markup(lower, at)) {
            at = skip_markup(lower, at);
            continue;
        }
        if (page[at] == '&') {
            if (const std::size_t length = entity_length(page, at); length > 0) {
                at += length;
                continue;
            }
        }
        const std::size_t length = text_checks::utf8_sequence_length(page, at);
        if (length == 0) {
            ++at; // not text a browser would show as letters
            continue;
        }
        switch (script_of(code_point(page, at, length))) {
        case Script::han:
            ++han;
            break;
        case Script::syllabic:
            ++syllables;
            break;
        case Script::alphabetic:
            ++letters;
            break;
        case Script::none:
            break;
        }
        at += length;
    }
    // Ten Han characters against 30 Latin letters give 40 > 30, so the page is Chinese; against 40
    // letters the sides are equal and it is not. Multiplying the Han count instead of dividing the
    // letters loses no remainder.
    return han > 0 && han * letters_per_word > syllables * letters_per_word + letters;
}

} // namespace page_language
