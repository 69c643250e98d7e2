/*
 * Builds the name under which an upload is first written, and recognises that name again in paths
 * listed from the server. The constants are shared by builder, check and find pattern, so that
 * cleanup matches just what uploads create.
 */
#include "sync/temporary_name.h"

#include "core/sha256.h"
#include "sync/site_upload.h"

#include <algorithm>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

constexpr std::string_view temporary_prefix = ".velmora-upload-";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr size_t temporary_digits = 16;

} // namespace

// The same path always gives the same name, so a leftover is met again by the next upload of that
// file. "a/b.txt" gives "a/", then 36 characters whatever the length of "b.txt".
std::string temporary_path(std::string_view remote_path) {
    const size_t slash = remote_path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : remote_path.substr(0, slash + 1);
    const std::string_view name =
        slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    return fmt::format("{}{}{}{}", folder, temporary_prefix,
                       sha256_hex(name).substr(0, temporary_digits), temporary_suffix);
}

bool is_temporary_name(std::string_view name) {
    // With the exact length settled first, 16 + 16 + 4, prefix and suffix cannot overlap.
    if (name.size() != temporary_prefix.size() + temporary_digits + temporary_suffix.size() ||
        !name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(temporary_prefix.size(), temporary_digits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_temporary_path(std::string_view path) {
    const size_t slash = path.rfind('/');
    return is_temporary_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string temporary_name_pattern() {
    std::string pattern(temporary_prefix);
    // A find pattern has no repeat count, so each digit needs its own bracket.
    for (size_t i = 0; i < temporary_digits; ++i) {
        pattern += "[0-9a-f]";
    }
    return pattern + std::string(temporary_suffix);
}

} // namespace sftp_uploader
