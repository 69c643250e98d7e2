/*
 * Picks the raster images out of a folder walk and puts single files into an output tree.
 * copy_file_into_place reports a failure as an AppError naming the paths concerned.
 */
#include "optimizer/site_files.h"

#include "core/text_checks.h"

namespace app {

bool is_raster_image(const std::filesystem::path& path) {
    const std::string extension = text_checks::ascii_lower(site_walk::extension_of(path));
    return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "bmp";
}

VoidResult collect_raster_images(const std::filesystem::path& root,
                                 const std::filesystem::path& folder,
                                 std::vector<ImageEntry>& images,
                                 const site_walk::WalkOptions& options) {
    return site_walk::walk_files(folder, options, [&](const std::filesystem::path& file) {
        if (is_raster_image(file)) {
            // Relative to `root`, not to the walked folder: with root /site and folder /site/img,
            // the file /site/img/a.png is recorded as img/a.png.
            images.push_back({file, site_walk::relative_text(file, root)});
        }
        return VoidResult{};
    });
}

VoidResult copy_file_into_place(const std::filesystem::path& source,
                                const std::filesystem::path& destination) {
    std::error_code error;
    // copy_file creates no folders, so they must exist first; a folder that is already there is no
    // error here.
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) {
        return fail(AppError::from_io(destination.parent_path(), error));
    }
    std::filesystem::copy_file(source, destination,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        // Either end may be at fault (an unreadable file, a read-only output): name both.
        return fail(AppError::from_io(source.string() + " → " + destination.string(), error));
    }
    return {};
}

} // namespace app
