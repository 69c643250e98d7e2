#pragma once

#include "error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace file_bytes {

// The whole file; Io with the system's message on failure.
Result<std::string> read(const std::filesystem::path& path);

// Creates or replaces the file with `bytes`; Io with the system's message on failure.
VoidResult write(const std::filesystem::path& path, std::string_view bytes);

} // namespace file_bytes
