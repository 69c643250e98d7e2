#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one test of "is this a web address" on the program's side: an absolute http or https
// address with a host, parsed by the rules browsers apply to these two schemes (so that what
// the program lets through is what the pages' `new URL` accepts), never matched by prefix.
namespace web_address {

struct WebAddress {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written (an IPv6 address with its brackets)
    std::string cleaned; // the text with the controls and spaces browsers drop removed
    std::string href;    // scheme "://" authority, then the rest with "\" in the path as "/"
};

// Before parsing, control characters and spaces around the text and tabs and line breaks
// inside it are dropped, as browsers do. Empty when the text is no such address.
std::optional<WebAddress> parse(std::string_view text);

inline bool is_web_address(std::string_view text) {
    return parse(text).has_value();
}

} // namespace web_address
