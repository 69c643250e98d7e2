#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace file_bytes {

// The whole file; Io with the system's message on failure.
Result<std::string> read(const std::filesystem::path& path);

// Creates or replaces the file with `bytes`; Io with the system's message on failure.
VoidResult write(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file whole, readable by its owner only: the bytes go to a new file beside it,
// are flushed to disk and renamed over it, so a crash or a full disk leaves the old content
// or the new one, never half of either. Io with the system's message on failure.
VoidResult replace(const std::filesystem::path& path, std::string_view bytes);

} // namespace file_bytes
