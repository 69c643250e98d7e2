#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text_checks {

// ASCII-only lower-casing: byte positions stay the same as in the original text.
std::string ascii_lower(std::string_view text);

bool contains(std::string_view text, std::string_view part);

// The text without ASCII white space at either end.
std::string trimmed(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Length of the well-formed (strict) UTF-8 sequence that starts at `position`; 0 when the
// bytes there are ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t position);

// Control characters as escapes ("\n", "\r", "\t", "\u{1b}"), everything else as it is: a
// name from outside can then neither break a log line nor forge one.
std::string escape_controls(std::string_view text);

// Each "%" with two hex digits as the byte they give; every other byte, a lone "%" included,
// as it is.
std::string percent_decoded(std::string_view text);

} // namespace text_checks
