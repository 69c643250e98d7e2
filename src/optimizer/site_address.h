#pragma once

#include <string>
#include <string_view>

namespace site_address {

// Stands in for the site's address when the user typed none.
inline constexpr std::string_view FALLBACK_SITE_URL = "https://www.example.com";

// The address pages are listed under: the typed address, or the fallback, without any
// trailing "/".
std::string base_address(std::string_view site_url);

// The public address of a page (path relative to the site root, "/" separators): the root's
// "index.html" is the site's own address ending in "/". The path is percent-encoded.
std::string page_address(std::string_view base, std::string_view relative_path);

// A path of file names as URL text: every byte but RFC 3986's unreserved characters and "/"
// percent-encoded ("my page.html" gives "my%20page.html", a Chinese name its UTF-8 bytes).
std::string encode_path(std::string_view path);

} // namespace site_address
