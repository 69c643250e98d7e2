/*
 * Sorts the files of one walk into pages, raster images and the rest, and notes what was left out.
 * The option callbacks and the file visitor all write to one local inventory by reference, so it
 * must outlive the walk. If the walk fails, only the error is returned and the partial inventory
 * is dropped.
 */
#include "optimizer/site_inventory.h"

#include "core/site_walk.h"
#include "optimizer/html_processor.h"

namespace app {

std::uint64_t SiteInventory::item_count() const {
    return pages.size() + images.size() + other_files.size() + hidden_files + outside_links.size();
}

Result<SiteInventory> take_inventory(const std::filesystem::path& input_dir,
                                     const std::filesystem::path& output_dir,
                                     UnreadableFolder unreadable) {
    SiteInventory inventory;
    site_walk::WalkOptions options;
    if (!output_dir.empty()) {
        options.excluded_folders = {output_dir};
    }
    options.skip_version_control = true;
    options.skip_hidden = true;
    options.on_hidden = [&](const std::filesystem::path& path) {
        std::error_code error;
        // A hidden folder adds the number of files below it, not one for itself; a path whose kind
        // cannot be read adds 1, since is_directory then gives false.
        inventory.hidden_files +=
            std::filesystem::is_directory(path, error) ? site_walk::count_files_below(path) : 1;
    };
    // A link in the site must not publish /etc/passwd or another folder of the machine.
    options.confine_to = input_dir;
    options.on_outside_link = [&](const std::filesystem::path& link) {
        inventory.outside_links.push_back(link);
    };
    if (unreadable == UnreadableFolder::adds_nothing) {
        // Even an empty handler keeps the walk going; left unset, an unreadable folder ends it.
        options.on_unreadable_folder = [](const std::filesystem::path&) {};
    }
    auto walked = site_walk::walk_files(input_dir, options, [&](const std::filesystem::path& file) {
        if (html_processor::is_page(file)) {
            inventory.pages.push_back(file);
        } else if (is_raster_image(file)) {
            inventory.images.push_back({file, site_walk::relative_text(file, input_dir)});
        } else {
            inventory.other_files.push_back(file);
        }
        return VoidResult{};
    });
    if (!walked) {
        return fail(walked.error());
    }
    html_processor::index_first_order(inventory.pages);
    return inventory;
}

} // namespace app
