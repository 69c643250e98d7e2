/*
 * Walks a folder tree depth first and hands the files that pass its checks to a visitor, with
 * helpers for names, relative paths and file counts. walk_files builds one Walker per call; walk
 * and walk_entries call each other for nested folders and share the set of folders now open, which
 * cuts link loops. An entry meets the outside-link check, then the hidden check, then the folder
 * exclusions, and the first match leaves it out. An error from the visitor passes back up through
 * the calls and ends the walk.
 */
#include "core/site_walk.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace site_walk {
namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

// stat follows links, so a link to a folder yields the same device and inode pair as the folder
// itself. Exclusions and loop detection therefore work however the path is spelled.
std::optional<FolderIdentity> identity_of(const std::filesystem::path& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FolderIdentity{status.st_dev, status.st_ino};
}

// True when `path` is `folder` or lies below it; both are real paths.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares whole components: /site/a lies within /site, but /site2 does not, since "site2"
    // differs from "site".
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

class Walker {
public:
    // Keeps references to both arguments, so they must outlive the walk.
    Walker(const WalkOptions& options, const FileVisitor& visit)
        : options_(options), visit_(visit) {
        for (const auto& folder : options.excluded_folders) {
            if (auto identity = identity_of(folder)) {
                excluded_.insert(*identity);
            }
        }
        if (!options.confine_to.empty()) {
            std::error_code error;
            confine_to_ = std::filesystem::canonical(options.confine_to, error);
            // A failed canonical returns an empty path, which leads_outside would read as no
            // limit; the absolute path keeps the check on.
            if (error) {
                confine_to_ = std::filesystem::absolute(options.confine_to, error);
            }
        }
    }

    VoidResult walk(const std::filesystem::path& folder) {
        auto identity = identity_of(folder);
        // The set holds the folders from the start down to this one, so a link back to a parent
        // fails to insert and is passed over as success. A folder without an identity is still
        // tried, and its listing reports the error.
        if (identity && !on_path_.insert(*identity).second) {
            return {};
        }
        VoidResult walked = walk_entries(folder);
        if (identity) {
            // Removed once done: a folder reached again by a separate path, not through itself, is
            // walked again.
            on_path_.erase(*identity);
        }
        return walked;
    }

private:
    VoidResult walk_entries(const std::filesystem::path& folder) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) {
            return unreadable(folder, error);
        }
        for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            if (error) {
                return unreadable(folder, error);
            }
            const std::filesystem::path path = entries->path();
            // Checked first, so a hidden link that leads outside is reported to on_outside_link
            // and not to on_hidden.
            if (leads_outside(*entries)) {
                if (options_.on_outside_link) {
                    options_.on_outside_link(path);
                }
                continue;
            }
            std::error_code type_error;
            // Follows links, so a link to a folder is walked like a folder.
            const bool folder = entries->is_directory(type_error);
            if (hidden(path, folder)) {
                continue;
            }
            if (folder) {
                if (skipped(path)) {
                    continue;
                }
                if (auto walked = walk(path); !walked) {
                    return walked;
                }
            } else if (auto visited = visit_(path); !visited) {
                return visited;
            }
        }
        // A failed increment may leave the end iterator, which stops the loop before its own
        // check; the error is picked up here.
        if (error) {
            return unreadable(folder, error);
        }
        return {};
    }

    VoidResult unreadable(const std::filesystem::path& folder, std::error_code error) {
        if (!options_.on_unreadable_folder) {
            return fail(AppError::from_io(folder, error));
        }
        // Success lets the parent folder go on with its next entry.
        options_.on_unreadable_folder(folder);
        return {};
    }

    bool hidden(const std::filesystem::path& path, bool folder) const {
        if (!options_.skip_hidden || !is_hidden_name(path.filename())) {
            return false;
        }
        // With both options set, a .git folder is dropped by `skipped` without a call to
        // on_hidden, while a plain file named .git is reported as hidden.
        if (folder && options_.skip_version_control && is_version_control_folder(path.filename())) {
            return false; // left out by its own rule, silently
        }
        if (options_.on_hidden) {
            options_.on_hidden(path);
        }
        return true;
    }

    // Only a link can lead out of the folder that the walk started in: its target is resolved
    // (through every further link) and must lie inside.
    bool leads_outside(const std::filesystem::directory_entry& entry) const {
        std::error_code error;
        if (confine_to_.empty() || !entry.is_symlink(error)) {
            return false;
        }
        const std::filesystem::path target = std::filesystem::canonical(entry.path(), error);
        return !error && !lies_within(target, confine_to_);
    }

    bool skipped(const std::filesystem::path& folder) const {
        if (options_.skip_version_control && is_version_control_folder(folder.filename())) {
            return true;
        }
        // Spares a stat per folder when nothing is excluded.
        if (excluded_.empty()) {
            return false;
        }
        auto identity = identity_of(folder);
        return identity && excluded_.contains(*identity);
    }

    const WalkOptions& options_;
    const FileVisitor& visit_;
    std::filesystem::path confine_to_;
    std::set<FolderIdentity> excluded_;
    std::set<FolderIdentity> on_path_;
};

} // namespace

VoidResult walk_files(const std::filesystem::path& folder, const WalkOptions& options,
                      const FileVisitor& visit) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        return {};
    }
    // The starting folder itself does not go through the hidden, link and exclusion checks, which
    // apply to the entries found inside.
    return Walker(options, visit).walk(folder);
}

bool is_version_control_folder(const std::filesystem::path& name) {
    return name == ".git" || name == ".svn" || name == ".hg";
}

bool is_hidden_name(const std::filesystem::path& name) {
    const std::string text = name.string();
    return text.starts_with('.') && text != ".well-known" && text != ".htaccess" && text != "." &&
           text != "..";
}

std::uint64_t count_files_below(const std::filesystem::path& folder) {
    std::uint64_t count = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator();
         entries.increment(error)) {
        std::error_code type_error;
        // A link to a folder is a directory here and is not entered, so it adds nothing.
        if (!entries->is_directory(type_error)) {
            ++count;
        }
    }
    return count;
}

std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto root_end = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    std::filesystem::path relative;
    // A root written with a trailing slash ends in an empty component. For /site/ and
    // /site/a/b.txt the mismatch stops at that component, which still counts as under the root,
    // and the loop below joins a/b.txt.
    if (root_end.first != root.end() && !root_end.first->empty()) {
        relative = path;
    } else {
        for (auto part = root_end.second; part != path.end(); ++part) {
            relative /= *part;
        }
    }
    return relative.generic_string();
}

std::string extension_of(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // "a.tar.gz" gives "gz".
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace site_walk
