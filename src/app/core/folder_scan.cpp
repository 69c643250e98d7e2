/*
 * Counts a site folder's files by kind and derives the name of its output folder. scan_folder
 * takes pages and raster images from their own collectors, then walks the tree again for style
 * sheets, scripts and the rest. That walk passes over raster images and names ending in html or
 * htm, so they are not added a second time. Read errors are not reported: the counts simply lack
 * what could not be read.
 */
#include "app/core/folder_scan.h"

#include "app/core/site_files.h"
#include "modules/html_processor.h"

#include <set>
#include <string>
#include <string_view>

namespace app {

namespace {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        // Must come before the loop below, which reads `length` bytes without a bounds check.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string ascii_lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Holds references, so the counts land directly in the caller's variables, which must outlive the
// counter.
struct OtherCounter {
    std::uint64_t& css;
    std::uint64_t& js;
    std::uint64_t& other;
    // Folders already counted, so a symbolic link back up the tree cannot loop forever.
    std::set<std::filesystem::path> visited;

    void count_file(const std::filesystem::path& file) {
        const std::string extension = file.extension().string();
        // extension() includes the dot, so size 1 is a name ending in a dot. Such files, and those
        // without an extension, are not counted at all, not even as other.
        if (extension.size() <= 1 || !is_valid_utf8(extension)) {
            return;
        }
        // Style sheets and scripts match in either case, pages only in lower case: "a.CSS" counts
        // as css, "a.HTML" as other.
        const std::string exact = extension.substr(1);
        const std::string lower = ascii_lower(exact);
        if (lower == "css") {
            ++css;
        } else if (lower == "js" || lower == "mjs") {
            ++js;
        } else if (is_raster_image(file)) {
            // counted with the images
        } else if (exact != "html" && exact != "htm") {
            ++other;
        }
    }

    void count_folder(const std::filesystem::path& folder) {
        std::error_code error;
        const auto canonical = std::filesystem::canonical(folder, error);
        // The canonical path resolves links, so a folder reached by two routes is counted once.
        if (error || !visited.insert(canonical).second) {
            return;
        }
        std::filesystem::directory_iterator entries(folder, error);
        if (error) {
            return;
        }
        for (const auto end = std::filesystem::directory_iterator(); entries != end;
             entries.increment(error)) {
            if (error) {
                return;
            }
            const auto& entry = *entries;
            // Kept apart from `error`, so an entry whose status cannot be read is skipped and the
            // walk goes on.
            std::error_code status_error;
            if (entry.is_directory(status_error)) {
                count_folder(entry.path());
            } else if (!status_error) {
                count_file(entry.path());
            }
        }
    }
};

} // namespace

void count_other_files(const std::filesystem::path& folder, std::uint64_t& css, std::uint64_t& js,
                       std::uint64_t& other) {
    // Adds to the values passed in without resetting them.
    OtherCounter counter{css, js, other, {}};
    counter.count_folder(folder);
}

ScanCounts scan_folder(const std::filesystem::path& input_dir) {
    ScanCounts counts;
    if (auto pages = html_processor::collect_html_files(input_dir)) {
        counts.html = pages->size();
    }
    std::vector<ImageEntry> images;
    if (collect_raster_images(input_dir, input_dir, images)) {
        counts.images = images.size();
    }
    count_other_files(input_dir, counts.css, counts.js, counts.other);
    counts.total = counts.css + counts.html + counts.js + counts.other + counts.images;
    return counts;
}

std::filesystem::path default_output_dir(const std::filesystem::path& input_dir) {
    std::filesystem::path folder = input_dir;
    // The root is its own parent, so without the second condition the loop would never end there.
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // "/site/www/" names the folder "www"
    }
    // For "/" there is no name to extend, so the result is "/_optimized"; "/site/www/" gives
    // "/site/www_optimized".
    if (!folder.has_relative_path()) {
        return folder / "_optimized";
    }
    std::string name = folder.filename().string();
    if (name.empty()) {
        name = "output";
    }
    return folder.parent_path() / (name + "_optimized");
}

} // namespace app
