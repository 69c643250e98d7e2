#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character-level helpers for page text. The SEO rules count lengths in Unicode scalar values
// and split at Unicode white space, so byte-level string functions are not enough. Unless a
// function says otherwise, its input must be valid UTF-8.
namespace unicode_text {

// Decodes the character that starts at `position` and moves `position` behind it.
char32_t next_char(std::string_view text, std::size_t& position);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// Valid UTF-8 for any bytes: every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property (tab, line breaks, U+00A0, U+3000 and alike).
bool is_whitespace(char32_t character);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The pieces of `text` between runs of white space, joined with single spaces.
std::string collapse_whitespace(std::string_view text);

// Position of `needle` (lower-case ASCII) in `text` at or after `from`, ignoring ASCII case;
// npos when absent.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle,
                               std::size_t from = 0);

// Position of the first "<" or ">" at or after `from`; npos when there is none. (A plain
// loop: the standard find_first_of calls memchr once per character.)
std::size_t find_angle_bracket(std::string_view text, std::size_t from);

// Whether `text` begins with `prefix` (lower-case ASCII), ignoring ASCII case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

} // namespace unicode_text
