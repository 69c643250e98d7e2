#pragma once

#include "core/error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Where the maker publishes the version file and the download page. A default-constructed
// checker holds the program's fixed addresses and version.
struct VersionChecker {
    std::string version_url = "https://www.velmora.example/zq_corvane/version.txt";
    std::string download_url = "https://www.velmora.example/zq_corvane.html";
    std::string current_version = "1.0.0";
};

namespace version_checker {

// The whole request, connection included, must finish within this time.
inline constexpr std::chrono::milliseconds request_timeout{5000};

// A published version is one short line: ASCII letters, digits, dots and hyphens.
inline constexpr size_t max_version_length = 32;
bool is_version_text(std::string_view text);

// Fetches the version file and returns the published version when it differs from the
// current one; none when it is the same or the check failed (logged). An error only when the
// HTTP client cannot be set up.
Result<std::optional<std::string>>
check_for_update(const VersionChecker& checker,
                 std::chrono::milliseconds timeout = request_timeout);

} // namespace version_checker
