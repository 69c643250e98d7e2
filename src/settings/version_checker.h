#pragma once

#include "core/error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The maker's web site: the version file and the download page lie there, and the settings
// page and the About box name it and link to its home page.
inline constexpr std::string_view maker_host = "www.velmora.example";
inline constexpr std::string_view maker_home_url = "https://www.velmora.example/";
// The site of the article-sync browser extension that the settings page explains.
inline constexpr std::string_view extension_host = "ext.velmora.example";
inline constexpr std::string_view extension_home_url = "https://ext.velmora.example/";

// Opens an address in the system's default browser; fails when no browser takes it.
using UrlOpener = std::function<VoidResult(const std::string& url)>;

// Where the maker publishes the version file and the download page. A default-constructed
// checker holds the program's fixed addresses and version.
struct VersionChecker {
    std::string version_url = "https://" + std::string(maker_host) + "/zq_corvane/version.txt";
    std::string download_url = "https://" + std::string(maker_host) + "/zq_corvane.html";
    std::string current_version = "1.0.0";

    // Logs "打开下载页面: {address}" and hands the download page to `open`; a browser that
    // does not start is logged ("无法打开浏览器: {}") and otherwise ignored.
    void open_download_page(const UrlOpener& open) const;
};

namespace version_checker {

// The whole request, connection included, must finish within this time.
inline constexpr std::chrono::milliseconds request_timeout{5000};

// A published version is one short line: ASCII letters, digits, dots and hyphens.
inline constexpr size_t max_version_length = 32;
bool is_version_text(std::string_view text);

// Fetches the version file: the published version when it differs from the current one,
// none when it is the same or no version address is set. A check that could not be made is
// an error naming why, in a short text for the user: the HTTP client cannot be set up, the
// request fails or times out, the server answers with an error status, or the reply is not
// one version line. Every outcome is also logged.
Result<std::optional<std::string>>
check_for_update(const VersionChecker& checker,
                 std::chrono::milliseconds timeout = request_timeout);

} // namespace version_checker
