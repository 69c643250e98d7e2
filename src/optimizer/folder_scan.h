#pragma once

#include <cstdint>
#include <filesystem>

namespace app {

// The counts of a folder scan, by the kind of file the optimiser will see.
struct ScanCounts {
    std::uint64_t total = 0; // the sum of the five classes
    std::uint64_t html = 0;
    std::uint64_t images = 0;
    std::uint64_t css = 0;
    std::uint64_t js = 0;
    std::uint64_t other = 0;
};

// Counts the style sheets, scripts and other files below a folder (raster images and pages
// are the optimiser's collectors' to count). Unreadable folders and items add nothing.
void count_other_files(const std::filesystem::path& folder, std::uint64_t& css, std::uint64_t& js,
                       std::uint64_t& other);

// Counts the files of a site folder as the optimiser will see them. A folder or item that
// cannot be read adds nothing; a folder that does not exist gives all zeros.
ScanCounts scan_folder(const std::filesystem::path& input_dir);

// The output folder proposed for a chosen site folder: its sibling named "<name>_optimized"
// ("/_optimized" for the root).
std::filesystem::path default_output_dir(const std::filesystem::path& input_dir);

} // namespace app
