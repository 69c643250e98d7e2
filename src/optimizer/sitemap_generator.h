#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace sitemap_generator {

// Writes `sitemap.xml` listing the pages of `output_dir` under `base` (an address without a
// trailing "/"); gives the number of pages listed.
Result<std::uint64_t> generate_sitemap(const std::filesystem::path& output_dir,
                                       std::string_view base);

// Writes `robots.txt` pointing to the sitemap. When `keep_site_file` is set, the site's own
// `robots.txt` (already copied into `output_dir`) keeps its rules and only gains the
// "Sitemap:" line when it has none.
VoidResult generate_robots(const std::filesystem::path& output_dir, std::string_view base,
                           bool keep_site_file = false);

} // namespace sitemap_generator
