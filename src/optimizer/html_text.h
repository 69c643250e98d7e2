#pragma once

#include <string>
#include <string_view>

namespace html_text {

// Text as it reads once the browser has replaced its character references ("Café &amp;
// Crème" reads "Café & Crème"; "&eacute;", "&#233;" and "&#xE9;" all read "é"), decoded by
// the HTML parser's own rules. Markup ("<") is left as it is.
std::string decode_entities(std::string_view text);

} // namespace html_text
