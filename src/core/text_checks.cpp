/*
 * Works on text byte by byte, without the locale: ASCII lower-casing and trimming, strict UTF-8
 * checks, escaping of control characters and percent decoding. is_valid_utf8 steps through the
 * text with utf8_sequence_length, and percent_decoded reads its digits through hex_value.
 */
#include "core/text_checks.h"

#include <fmt/format.h>

namespace text_checks {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// An empty part is found in every text, the empty one included.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The caller must pass a position below text.size(): the lead byte is read before any length
// check, and left would wrap around for a larger one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t position) {
    const auto byte = [&](std::size_t offset) {
        // char may be signed, and the range comparisons below need values from 0 to 255.
        return static_cast<unsigned char>(text[position + offset]);
    };
    const auto is_continuation = [](unsigned char value) { return (value & 0xC0) == 0x80; };
    const std::size_t left = text.size() - position;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms; they fall through to
    // the final 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && is_continuation(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length test stands first so that short-circuiting keeps byte(1) and byte(2) within
        // the text.
        if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) {
            return 0;
        }
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) {
            return 0; // overlong form or surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) ||
            !is_continuation(byte(3))) {
            return 0;
        }
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
            return 0; // overlong form or beyond U+10FFFF
        }
        return 4;
    }
    return 0;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            ++position; // the common case: ASCII
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, position);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
}

// A backslash in the text is not doubled, so the result is for reading and cannot be turned back
// with certainty.
std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char raw : text) {
        const auto c = static_cast<unsigned char>(raw);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += raw;
        }
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Decodes in a single pass, so "%2541" gives "%41" and not "A". The result can hold any byte,
// including NUL and ill-formed UTF-8.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // In "%41" the last digit is at i + 2 = 2, below the size of 3, so an escape at the very
        // end still counts.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace text_checks
