/*
 * Walks a site folder depth first, gathers its HTML pages with size and, on request, title, and
 * counts style sheets, scripts and images by file extension. One WalkState passes by reference
 * through the recursion and is filled in directory order; the page order and the file total exist
 * only after the steps that follow the walk. Folders that cannot be listed and files whose size
 * cannot be read are left out instead of failing the scan. The finished scan can be turned into
 * JSON with its fields in a fixed order.
 */
#include "analysis/site_scanner.h"

#include "core/file_bytes.h"
#include "core/text_checks.h"
#include "analysis/unicode_text.h"

#include <algorithm>
#include <array>
#include <set>

namespace site_scanner {
namespace {

namespace fs = std::filesystem;

// Matched against the whole name, case included, at every depth. The root itself is not checked,
// so a root named "target" is still walked.
constexpr std::array<std::string_view, 7> skipped_folders = {
    "_optimized", "target", ".git", "node_modules", ".claude", "config", "logs"};

constexpr std::array<std::string_view, 8> image_extensions = {"jpg", "jpeg", "png", "gif",
                                                              "bmp", "webp", "svg", "ico"};

bool is_skipped_folder(std::string_view name) {
    return std::ranges::find(skipped_folders, name) != skipped_folders.end();
}

// The lower-cased text after the last dot; "" when the name has none.
std::string extension_of(std::string_view name) {
    // A leading dot does not start an extension: ".html" gives "", while "a.min.JS" gives "js".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return text_checks::ascii_lower(name.substr(dot + 1));
}

std::string child_path(std::string_view relative_dir, std::string_view name) {
    return relative_dir.empty() ? std::string(name)
                                : std::string(relative_dir).append("/").append(name);
}

std::string title_of_file(const fs::path& path) {
    const auto text = file_bytes::read(path);
    if (!text || !text_checks::is_valid_utf8(*text)) {
        return {};
    }
    return find_title(*text);
}

// What the walk carries from folder to folder.
struct WalkState {
    ScanResult result;
    // Real paths of the folders walked so far: a link that leads back into the tree is not
    // followed again, so link loops end.
    std::set<std::filesystem::path> visited;
    Titles titles = Titles::read;
};

void add_file(const fs::directory_entry& entry, std::string_view name,
              std::string_view relative_dir, WalkState& state) {
    ScanResult& result = state.result;
    std::error_code error;
    const std::uint64_t size = entry.file_size(error);
    if (error) {
        return;
    }
    // Added before the type is known, so a PDF contributes its bytes here although no counter
    // below includes it.
    result.total_size += size;
    const std::string extension = extension_of(name);
    if (extension == "html" || extension == "htm") {
        std::string relative_path = unicode_text::lossy_utf8(child_path(relative_dir, name));
        // child_path already joins with "/", so this changes only backslashes inside entry names.
        std::ranges::replace(relative_path, '\\', '/');
        std::string title =
            state.titles == Titles::read ? title_of_file(entry.path()) : std::string();
        result.html_files.push_back(
            {entry.path(), std::move(relative_path), size, std::move(title)});
    } else if (extension == "css") {
        ++result.css_files;
    } else if (extension == "js") {
        ++result.js_files;
    } else if (std::ranges::find(image_extensions, extension) != image_extensions.end()) {
        ++result.image_files;
    }
}

// One folder of the walk: adds its pages and counts. `relative_dir` is the folder's path
// relative to the root ("" for the root).
void walk_dir(const fs::path& dir, std::string_view relative_dir, WalkState& state) {
    std::error_code error;
    const fs::path real_path = fs::canonical(dir, error);
    // Paths are never taken out of visited, so a folder reachable by two routes is reported once,
    // under the route walked first. A missing root fails in canonical and ends here with nothing
    // added.
    if (error || !state.visited.insert(real_path).second) {
        return;
    }
    fs::directory_iterator entries(dir, error);
    if (error) {
        return;
    }
    for (const fs::directory_iterator end; entries != end;) {
        // Copied before the increment, which would invalidate a reference to the current entry.
        // When the increment fails, this entry is still handled before the loop ends.
        const fs::directory_entry entry = *entries;
        entries.increment(error);
        if (error) {
            entries = end; // the rest of this folder cannot be read
        }
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        std::error_code kind_error;
        // Both kind tests follow symbolic links, so a linked folder is walked too. A dangling link
        // answers false to both and is passed over.
        if (entry.is_directory(kind_error)) {
            if (!is_skipped_folder(name)) {
                walk_dir(entry.path(), child_path(relative_dir, name), state);
            }
        } else if (entry.is_regular_file(kind_error)) {
            add_file(entry, name, relative_dir, state);
        }
    }
}

} // namespace

bool compare_pages(std::string_view first, std::string_view second) {
    const bool first_is_index = first.ends_with("index.html");
    const bool second_is_index = second.ends_with("index.html");
    // An index page in any folder goes ahead: "docs/index.html" comes before "about.html". Two
    // index pages, or two others, fall through to the byte comparison.
    if (first_is_index != second_is_index) {
        return first_is_index;
    }
    return first < second;
}

std::string find_title(std::string_view page_text) {
    using unicode_text::find_ignoring_case;
    constexpr auto npos = std::string_view::npos;
    const auto cut = [&](std::size_t begin, std::size_t end) {
        return std::string(unicode_text::trim(page_text.substr(begin, end - begin)));
    };
    if (const std::size_t open = find_ignoring_case(page_text, "<title>"); open != npos) {
        // 7 is the length of "<title>". In "<TITLE> Home </TITLE>" begin is 7 and close is 13, so
        // the cut takes " Home " and trims it to "Home".
        const std::size_t begin = open + 7;
        if (const std::size_t close = find_ignoring_case(page_text, "</title>", begin);
            close != npos) {
            return cut(begin, close);
        }
    }
    // A start tag with attributes, such as <title lang="en">.
    const std::size_t open = find_ignoring_case(page_text, "<title");
    if (open == npos) {
        return {};
    }
    const std::size_t tag_end = page_text.find('>', open + 6);
    if (tag_end == npos) {
        return {};
    }
    const std::size_t close = find_ignoring_case(page_text, "</title>", tag_end + 1);
    return close == npos ? std::string() : cut(tag_end + 1, close);
}

Result<ScanResult> scan_site(const fs::path& root, Titles titles) {
    WalkState state{.result = {}, .visited = {}, .titles = titles};
    walk_dir(root, "", state);
    ScanResult& scan = state.result;
    // Directory iteration has no defined order, so this sort is what makes the page list
    // repeatable.
    std::ranges::stable_sort(scan.html_files, compare_pages, &HtmlFileInfo::relative_path);
    // One page of 100 bytes, one style sheet of 50 and one PDF of 1000 give total_files 2 but
    // total_size 1150.
    scan.total_files = scan.html_files.size() + scan.css_files + scan.js_files + scan.image_files;
    return std::move(scan);
}

nlohmann::ordered_json to_json(const ScanResult& scan) {
    // Starting from an explicit array keeps a scan without pages as [] instead of null.
    auto pages = nlohmann::ordered_json::array();
    for (const HtmlFileInfo& page : scan.html_files) {
        pages.push_back({{"path", unicode_text::lossy_utf8(page.path.string())},
                         {"relative_path", page.relative_path},
                         {"size", page.size},
                         {"title", page.title}});
    }
    return {{"html_files", std::move(pages)}, {"total_files", scan.total_files},
            {"total_size", scan.total_size},  {"css_files", scan.css_files},
            {"js_files", scan.js_files},      {"image_files", scan.image_files}};
}

std::expected<std::string, std::string> scan_site_reply(const std::string& input_dir) {
    const auto scan = scan_site(input_dir);
    if (!scan) {
        return std::unexpected("扫描失败: " + scan.error().to_string());
    }
    return to_json(*scan).dump();
}

} // namespace site_scanner
