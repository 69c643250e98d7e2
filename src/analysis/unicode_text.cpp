/*
 * Decodes UTF-8 one character at a time, so that counting, trimming and collapsing agree on what a
 * character is. next_char is the decoder that trim and collapse_whitespace step with, and
 * is_whitespace judges the value it yields. The decoder does not validate, so bytes that may be
 * ill-formed need lossy_utf8 first. The searches compare plain bytes, which works on UTF-8 because
 * an ASCII byte never occurs inside a longer sequence.
 */
#include "analysis/unicode_text.h"

#include "core/text_checks.h"

#include <algorithm>
#include <cstdint>

namespace unicode_text {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Continuation bytes have the form 10xxxxxx; the mask keeps just the top two bits.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

char ascii_lower_char(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character + ('a' - 'A'))
                                                : character;
}

} // namespace

// `position` must be less than text.size(), because the lead byte is read unchecked. The lead
// gives the length and the top bits, and each further byte adds six: E4 BD A0 starts as 4, becomes
// 0x13D, then 0x4F60.
char32_t next_char(std::string_view text, std::size_t& position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1F;
    }
    for (std::size_t offset = 1; offset < length && position + offset < text.size(); ++offset) {
        value = (value << 6) | (static_cast<unsigned char>(text[position + offset]) & 0x3F);
    }
    // A sequence cut short by the end of the text ends there, so callers never step past it.
    position = std::min(position + length, text.size());
    return value;
}

// Each character has exactly one byte that is not a continuation byte, so no decoding is needed:
// E4 BD A0 61 counts as 2.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        count += is_continuation(static_cast<unsigned char>(byte)) ? 0 : 1;
    }
    return count;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t length = text_checks::utf8_sequence_length(bytes, position);
        // Length 0 means no well-formed sequence starts here. Skipping a single byte lets the next
        // round pick up a valid character that follows directly.
        if (length == 0) {
            text += replacement_character;
            ++position;
        } else {
            text.append(bytes.substr(position, length));
            position += length;
        }
    }
    return text;
}

bool is_whitespace(char32_t character) {
    // The range ends at 0x200A, so the zero-width space U+200B counts as text.
    return (character >= 0x09 && character <= 0x0D) || character == 0x20 || character == 0x85 ||
           character == 0xA0 || character == 0x1680 ||
           (character >= 0x2000 && character <= 0x200A) || character == 0x2028 ||
           character == 0x2029 || character == 0x202F || character == 0x205F || character == 0x3000;
}

// The result is a view into the storage behind `text` and must not outlive it. For text that is
// all white space, `begin` reaches the end, the second loop never runs and the view is empty.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_whitespace(next_char(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, since decoding works only forwards.
        // With "a" and U+3000 (E3 80 80), `end` is 4, `start` goes from 3 to 1, and `end` becomes
        // 1.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        std::size_t probe = start;
        if (!is_whitespace(next_char(text, probe))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    // A space is owed here and written only once more text follows, so trailing white space leaves
    // nothing behind: " a \n b " becomes "a b".
    bool pending_space = false;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte > ' ' && byte < 0x7F) { // the common case: printable ASCII
            if (pending_space) {
                collapsed += ' ';
                pending_space = false;
            }
            collapsed += static_cast<char>(byte);
            ++position;
            continue;
        }
        const char32_t character = next_char(text, position);
        if (is_whitespace(character)) {
            // Nothing written yet means this is leading white space, which is dropped.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) {
            collapsed += ' ';
            pending_space = false;
        }
        // Copies the original bytes of the character, so no encoder is needed.
        collapsed.append(text.substr(start, position - start));
    }
    return collapsed;
}

std::size_t find_angle_bracket(std::string_view text, std::size_t from) {
    for (std::size_t position = from; position < text.size(); ++position) {
        if (text[position] == '<' || text[position] == '>') {
            return position;
        }
    }
    return std::string_view::npos;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        // Only `text` is folded; a prefix with an upper-case letter would never match.
        if (ascii_lower_char(text[index]) != prefix[index]) {
            return false;
        }
    }
    return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    // Without this check the subtraction for `last_start` would wrap around to a huge value.
    if (text.size() < needle.size()) {
        return std::string_view::npos;
    }
    const char first = needle.front();
    const bool first_is_letter = first >= 'a' && first <= 'z';
    const std::size_t last_start = text.size() - needle.size();
    for (std::size_t position = from; position <= last_start; ++position) {
        // A needle starting with a letter cannot jump ahead with find(), which would miss the
        // upper-case form, so each position is tried.
        if (!first_is_letter) {
            // Markup needles start with "<": let find() skip the text between tags.
            position = text.find(first, position);
            if (position == std::string_view::npos || position > last_start) {
                return std::string_view::npos;
            }
        }
        if (starts_with_ignoring_case(text.substr(position), needle)) {
            return position;
        }
    }
    return std::string_view::npos;
}

} // namespace unicode_text
