/*
 * Takes an http or https address apart in a chain of steps: parse cleans the text, reads the
 * scheme, skips the slashes, cuts out the authority, has its host and port checked and builds href
 * from the pieces. Each step works on what the one before left, and the first refusal ends the
 * parse with nullopt. The host is checked in its decoded form but returned as written.
 */
#include "core/web_address.h"

#include "core/text_checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace web_address {
namespace {

bool is_scheme_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Characters no host may hold (after its percent escapes are decoded).
bool is_forbidden_in_host(unsigned char c) {
    // The percent sign is in the list because it is tested after decoding: one that remains comes
    // from a broken escape or from "%25". Bytes from 0x80 up pass, so a host may hold non-ASCII
    // letters.
    constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    return c <= 0x1F || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string::npos;
}

bool is_ipv6_literal(std::string_view inside) {
    if (inside.empty()) {
        return false;
    }
    for (char c : inside) {
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
            return false;
        }
    }
    return inside.find(':') != std::string_view::npos;
}

// A port: nothing, or decimal digits up to 65535.
bool is_port(std::string_view digits) {
    if (digits.empty()) {
        return true;
    }
    // from_chars stops at the first character that is no digit, so comparing end refuses "80a";
    // error covers numbers too large for unsigned, and the last test those from 65536 up.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value <= 65535;
}

// The text without the controls and spaces around it and the tabs and line breaks inside it.
std::string browser_cleaned(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) {
        --end;
    }
    std::string cleaned;
    for (char c : text.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned += c;
        }
    }
    return cleaned;
}

// The scheme before the first colon, in lower case, when it is http or https.
std::optional<std::string> web_scheme(std::string_view cleaned) {
    // The text before the first colon must be a web scheme, so "localhost:80" is refused: its
    // scheme would be "localhost".
    const std::size_t colon = cleaned.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    for (char c : cleaned.substr(0, colon)) {
        if (!is_scheme_character(c)) {
            return std::nullopt;
        }
    }
    std::string scheme = text_checks::ascii_lower(cleaned.substr(0, colon));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    return scheme;
}

// The host of an authority's "host" or "host:port" (an IPv6 address in brackets), when both
// are valid.
std::optional<std::string_view> valid_host(std::string_view host_port) {
    std::string_view host;
    std::string_view port;
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        // For "[::1]:80" close is 4, the inside is "::1", the host becomes "[::1]" and the port
        // "80".
        if (close == std::string_view::npos || !is_ipv6_literal(host_port.substr(1, close - 1))) {
            return std::nullopt;
        }
        host = host_port.substr(0, close + 1);
        const std::string_view after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return std::nullopt;
        }
        port = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t port_colon = host_port.find(':');
        // Without a colon port_colon is npos and substr takes the whole text. With several, all
        // after the first goes to the port, where is_port refuses the second colon.
        host = host_port.substr(0, port_colon);
        port = port_colon == std::string_view::npos ? std::string_view()
                                                    : host_port.substr(port_colon + 1);
        // Decoded for the check only: "a%2Fb" would hide a slash in the host and is refused here.
        const std::string decoded = text_checks::percent_decoded(host);
        if (decoded.empty()) {
            return std::nullopt;
        }
        for (char c : decoded) {
            if (is_forbidden_in_host(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
    }
    if (host.empty() || !is_port(port)) {
        return std::nullopt;
    }
    return host;
}

} // namespace

std::optional<WebAddress> parse(std::string_view text) {
    WebAddress address;
    address.cleaned = browser_cleaned(text);
    // A view into address.cleaned, so that string must stay unchanged until the last use of the
    // view below.
    const std::string_view cleaned = address.cleaned;
    auto scheme = web_scheme(cleaned);
    if (!scheme) {
        return std::nullopt;
    }
    address.scheme = std::move(*scheme);
    // For these schemes any run of slashes and backslashes leads to the authority.
    std::size_t at = address.scheme.size() + 1;
    // The run may also be empty: in "http:example.com" at stays 5 and the authority starts right
    // after the colon.
    while (at < cleaned.size() && (cleaned[at] == '/' || cleaned[at] == '\\')) {
        ++at;
    }
    // find_first_of gives npos when nothing follows the authority, and min turns that into the end
    // of the text. An empty authority is refused by valid_host.
    const std::size_t authority_end = std::min(cleaned.find_first_of("/\\?#", at), cleaned.size());
    const std::string_view authority = cleaned.substr(at, authority_end - at);
    // The last "@" ends the user part, so in "a@b@c" the host is "c". href keeps the user part,
    // because it is built from the whole authority.
    const std::size_t user_end = authority.rfind('@');
    const std::string_view host_port =
        user_end == std::string_view::npos ? authority : authority.substr(user_end + 1);
    const auto host = valid_host(host_port);
    if (!host) {
        return std::nullopt;
    }
    address.host = std::string(*host);

    std::string rest(cleaned.substr(authority_end));
    // Backslashes are changed up to the query or fragment only: "\a?b\c" becomes "/a?b\c".
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    for (std::size_t i = 0; i < path_end; ++i) {
        if (rest[i] == '\\') {
            rest[i] = '/';
        }
    }
    address.href = address.scheme + "://" + std::string(authority) + rest;
    return address;
}

} // namespace web_address
