/*
 * Turns a site inventory into counts per kind of file, and proposes an output folder for a site.
 * The page and image lists give their counts by size, the remaining files are sorted by extension,
 * and the total comes from the inventory itself.
 */
#include "optimizer/folder_scan.h"

#include "core/site_walk.h"
#include "core/text_checks.h"
#include "optimizer/site_inventory.h"

#include <string>

namespace app {

ScanCounts scan_folder(const std::filesystem::path& input_dir,
                       const std::filesystem::path& output_dir) {
    ScanCounts counts;
    auto inventory = take_inventory(input_dir, output_dir, UnreadableFolder::adds_nothing);
    if (!inventory) {
        // A failed inventory gives the same zeros as an empty folder.
        return counts;
    }
    counts.html = inventory->pages.size();
    counts.images = inventory->images.size();
    for (const auto& file : inventory->other_files) {
        const std::string extension = text_checks::ascii_lower(site_walk::extension_of(file));
        if (extension == "css") {
            ++counts.css;
        } else if (extension == "js" || extension == "mjs") {
            ++counts.js;
        } else {
            ++counts.other;
        }
    }
    counts.other += inventory->hidden_files + inventory->outside_links.size();
    counts.total = inventory->item_count();
    return counts;
}

std::filesystem::path default_output_dir(const std::filesystem::path& input_dir) {
    std::filesystem::path folder = input_dir;
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // "/site/www/" names the folder "www"
    }
    // A root has no sibling, so the output goes inside it. An empty path also ends here and gives
    // the relative "_optimized".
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
