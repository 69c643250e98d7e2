#pragma once

#include "core/error.h"
#include "core/site_walk.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app {

// A raster image of the site: its full path and its path relative to the site root.
struct ImageEntry {
    std::filesystem::path path;
    std::string relative;
};

// True when the extension, lower-cased, is jpg, jpeg, png or bmp.
bool is_raster_image(const std::filesystem::path& path);

// Appends the raster images below `folder` in walk order, each relative to `root`.
VoidResult collect_raster_images(const std::filesystem::path& root,
                                 const std::filesystem::path& folder,
                                 std::vector<ImageEntry>& images,
                                 const site_walk::WalkOptions& options = {});

// Copies one file to `destination`, creating its missing folders and replacing what is there.
VoidResult copy_file_into_place(const std::filesystem::path& source,
                                const std::filesystem::path& destination);

} // namespace app
