#pragma once

#include <string>
#include <string_view>

namespace sftp_uploader {

// Whether a file name is one that temporary_path gives: ".velmora-upload-", 16 lowercase
// hexadecimal digits, ".tmp", exactly.
bool is_temporary_name(std::string_view name);

// Whether the last segment of a path is such a name.
bool is_temporary_path(std::string_view path);

// The same names as a pattern for find's -name.
std::string temporary_name_pattern();

} // namespace sftp_uploader
