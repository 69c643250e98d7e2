#pragma once

#include <cstdint>
#include <filesystem>

namespace app {

// The counts of a folder scan, by the kind of file the optimiser will see.
struct ScanCounts {
    std::uint64_t total = 0;  // the sum of the five classes
    std::uint64_t html = 0;   // pages the run will enhance
    std::uint64_t images = 0; // raster images the run will convert
    std::uint64_t css = 0;
    std::uint64_t js = 0;
    // Every other file the run will meet: files it copies unchanged (with or without an
    // extension) and the hidden files and outside links it leaves out.
    std::uint64_t other = 0;
};

// Counts the files of a site folder by the walk a run makes (site_inventory.h), so that the
// total equals what the run then processes plus what it skips. `output_dir` may lie inside
// the site and is not counted. A folder or item that cannot be read adds nothing; a folder
// that does not exist gives all zeros.
ScanCounts scan_folder(const std::filesystem::path& input_dir,
                       const std::filesystem::path& output_dir);

// The output folder proposed for a chosen site folder: its sibling named "<name>_optimized"
// ("/_optimized" for the root).
std::filesystem::path default_output_dir(const std::filesystem::path& input_dir);

} // namespace app
