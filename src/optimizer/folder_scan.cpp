#include "optimizer/folder_scan.h"

#include "optimizer/site_files.h"
#include "optimizer/html_processor.h"
#include "core/text_checks.h"

#include <set>
#include <string>
#include <string_view>

namespace app {

namespace {

struct OtherCounter {
    std::uint64_t& css;
    std::uint64_t& js;
    std::uint64_t& other;
    // Folders already counted, so a symbolic link back up the tree cannot loop forever.
    std::set<std::filesystem::path> visited;

    void count_file(const std::filesystem::path& file) {
        const std::string extension = file.extension().string();
        if (extension.size() <= 1 || !text_checks::is_valid_utf8(extension)) {
            return;
        }
        const std::string exact = extension.substr(1);
        const std::string lower = text_checks::ascii_lower(exact);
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
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // "/site/www/" names the folder "www"
    }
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
