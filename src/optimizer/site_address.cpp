/*
 * Builds the public URLs of pages from a base address and a percent-encoded path. page_address
 * puts in the one "/" between them, so its base must come without a trailing one, as base_address
 * gives it.
 */
#include "optimizer/site_address.h"

#include <cctype>
#include <fmt/format.h>

namespace site_address {

std::string base_address(std::string_view site_url) {
    std::string_view base = site_url.empty() ? FALLBACK_SITE_URL : site_url;
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base);
}

std::string page_address(std::string_view base, std::string_view relative_path) {
    if (relative_path == "index.html") {
        return fmt::format("{}/", base);
    }
    return fmt::format("{}/{}", base, encode_path(relative_path));
}

std::string encode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum depends on the locale, and the range test keeps bytes from 0x80 up encoded
        // whatever it says.
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            out += c;
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

} // namespace site_address
