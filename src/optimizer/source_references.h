#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace source_references {

// Which of `file_names` (bare names as on disk, "photo.jpg") some of `files` still names:
// written as is, percent-encoded (either case of hex digits, or only the ASCII that a URL
// may not hold raw) or with "&" as "&amp;", case-sensitively, and not as the tail of a
// longer name ("a.png" is not named by "data.png"). Text files of every kind are searched
// (by extension, or by content for other extensions); a file that cannot be read could name
// anything, so it counts as naming every one.
std::vector<bool> find_named(const std::vector<std::string>& file_names,
                             const std::vector<std::filesystem::path>& files);

} // namespace source_references
