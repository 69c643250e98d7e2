#pragma once

#include "core/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Walks a local site folder and reports its pages (path, size, title) and the numbers of
// style sheets, scripts and images. Reads files only.
namespace site_scanner {

struct HtmlFileInfo {
    std::filesystem::path path; // the root joined with the entry names
    std::string relative_path;  // relative to the root, "/" as separator
    std::uint64_t size = 0;     // bytes
    std::string title;          // empty when there is none or the file is not UTF-8 text
};

struct ScanResult {
    std::vector<HtmlFileInfo> html_files; // in page order
    std::uint64_t total_files = 0;        // pages + style sheets + scripts + images
    std::uint64_t total_size = 0;         // bytes of every regular file walked, of any type
    std::uint64_t css_files = 0;
    std::uint64_t js_files = 0;
    std::uint64_t image_files = 0;
};

// Whether the walk reads every page for its title. The site analysis takes titles from the
// parsed page and skips this second read.
enum class Titles { read, skip };

// Scans `root` recursively. A folder that cannot be listed (a missing root included)
// contributes nothing, so this never fails in practice.
Result<ScanResult> scan_site(const std::filesystem::path& root, Titles titles = Titles::read);

// The page order: paths ending in "index.html" first, then byte order of the paths.
bool compare_pages(std::string_view first, std::string_view second);

// The text of the first title element found by plain text search, trimmed; "" when none.
std::string find_title(std::string_view page_text);

// The scan as the folder-scan command writes it, fields in declaration order.
nlohmann::ordered_json to_json(const ScanResult& scan);

// The folder-scan command's reply: the scan as JSON text, or "扫描失败: {}".
std::expected<std::string, std::string> scan_site_reply(const std::string& input_dir);

} // namespace site_scanner
