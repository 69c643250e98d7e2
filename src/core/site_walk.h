#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace site_walk {

struct WalkOptions {
    // Folders left out of the walk, matched by identity (an output folder inside the site).
    std::vector<std::filesystem::path> excluded_folders;
    // Leaves out .git, .svn and .hg, which must never reach a published folder.
    bool skip_version_control = false;
    // Leaves out every other name starting with "." (a site's .env, editor and tool folders),
    // except .well-known and .htaccess, which the web server reads.
    bool skip_hidden = false;
    // Called for each hidden file or folder left out.
    std::function<void(const std::filesystem::path&)> on_hidden;
    // When set, a file or folder whose real path (links resolved) lies outside this folder is
    // left out and reported to on_outside_link: a link in the site must not publish
    // /etc/passwd or another folder of the machine.
    std::filesystem::path confine_to;
    std::function<void(const std::filesystem::path&)> on_outside_link;
    // When set, a folder that cannot be listed is reported here and passed over instead of
    // ending the walk with an error.
    std::function<void(const std::filesystem::path&)> on_unreadable_folder;
};

using FileVisitor = std::function<VoidResult(const std::filesystem::path& file)>;

// Visits every file below `folder`, depth first, in the order the listing returns entries.
// A folder that does not exist yields nothing; one that cannot be listed is an Io error, and
// so is the first error `visit` returns. A folder reached twice (a link loop) is walked once.
VoidResult walk_files(const std::filesystem::path& folder, const WalkOptions& options,
                      const FileVisitor& visit);

bool is_version_control_folder(const std::filesystem::path& name);

// True for a name starting with "." other than ".well-known" and ".htaccess".
bool is_hidden_name(const std::filesystem::path& name);

// The number of files below `folder`, links not followed; what cannot be listed counts 0.
std::uint64_t count_files_below(const std::filesystem::path& folder);

// Path of `path` relative to `root` as text with "/" separators; the full path when it does
// not lie under `root`.
std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root);

// The extension without its dot, as written ("" for none and for ".htaccess").
std::string extension_of(const std::filesystem::path& path);

} // namespace site_walk
