#pragma once

#include <string>
#include <string_view>

// The allow-list sanitiser for HTML that comes from outside (AI-written articles), with the
// same rules as the SEO/GEO page's own: structure and text elements stay; a link keeps only an
// absolute http or https address (and gets rel="noopener noreferrer"); an image keeps only such
// an address or an inline png, jpeg, gif or webp picture; alt, title and dir (ltr, rtl or auto)
// are the only other attributes kept; script-like and form elements go with everything inside them;
// any other element is unwrapped and its content stays. Nothing of the result runs or loads on its
// own.
namespace html_sanitizer {

// Markup nested deeper than this is not parsed: it comes back as escaped text.
inline constexpr std::size_t max_nesting_depth = 4096;

// The allowed part of the body of `html` (parsed as a whole document, as a browser parses it)
// as HTML text.
std::string clean(std::string_view html);

// The text of `html` as a reader sees it: tags dropped, entities decoded, what script-like
// elements hold left out, and every run of white space (and every break between blocks) as
// one space, trimmed.
std::string plain_text(std::string_view html);

// The address when it is an absolute http or https address, else empty. Tabs and line breaks
// inside it and control characters and spaces around it are removed first, as browsers do.
std::string web_url(std::string_view value);

} // namespace html_sanitizer
