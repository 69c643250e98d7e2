#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace resource_inliner {

// The page text with the src of every small local image replaced by a data: URL. `page_path`
// is the page's path relative to the site root; srcs resolve as a browser would resolve
// them. Only image files inside `input_dir` of at most `threshold` bytes are inlined; the
// text stays unchanged where anything fails.
std::string inline_small_images(std::string_view text, const std::filesystem::path& input_dir,
                                std::string_view page_path, std::uint64_t threshold);

// The MIME type of a file: from its first bytes, else from its extension as written.
std::string detect_mime(std::string_view bytes, const std::filesystem::path& path);

} // namespace resource_inliner
