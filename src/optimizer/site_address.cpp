#include "optimizer/site_address.h"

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
    return fmt::format("{}/{}", base, relative_path);
}

} // namespace site_address
