#pragma once

#include "core/error.h"
#include "optimizer/site_files.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace app {

// Every file of a site folder as the optimiser meets it, found by one walk under one set of
// rules (version-control folders and the output folder left out silently, hidden names and
// links leading out of the site left out and counted), so that the folder scan counts
// exactly what a run then processes or skips.
struct SiteInventory {
    std::vector<std::filesystem::path> pages;         // every "index.html" first
    std::vector<ImageEntry> images;                   // raster images, in walk order
    std::vector<std::filesystem::path> other_files;   // published unchanged, in walk order
    std::uint64_t hidden_files = 0;                   // left out: hidden, or below a hidden folder
    std::vector<std::filesystem::path> outside_links; // left out: leading out of the site

    // Every item the walk met: what a run processes plus what it leaves out.
    std::uint64_t item_count() const;
};

enum class UnreadableFolder {
    ends_the_walk, // a run must not publish part of a site without saying so
    adds_nothing,  // a scan counts what it can read
};

// The inventory of `input_dir`; `output_dir` (which may lie inside it) is left out. A folder
// that does not exist gives an empty inventory.
Result<SiteInventory> take_inventory(const std::filesystem::path& input_dir,
                                     const std::filesystem::path& output_dir,
                                     UnreadableFolder unreadable);

} // namespace app
