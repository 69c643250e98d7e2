#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace source_references {

// The kinds of file that still name one source.
struct Namers {
    bool style_sheets = false; // .css files
    bool pages = false;        // HTML pages, outside their share tags
    bool share_tags = false;   // a page's <meta> og:image or twitter:image
    bool other_files = false;  // scripts, manifests and every other text file

    bool any() const { return style_sheets || pages || share_tags || other_files; }
    friend bool operator==(const Namers&, const Namers&) = default;
};

// What of `files` still names each of `file_names` (bare names as on disk, "photo.jpg"):
// written as is, percent-encoded (either case of hex digits, or only the ASCII that a URL
// may not hold raw) or with "&" as "&amp;", case-sensitively, and not as the tail of a
// longer name ("a.png" is not named by "data.png"). Text files of every kind are searched
// (by extension, or by content for other extensions); a file that cannot be read could name
// anything, so it counts as naming every one.
std::vector<Namers> find_namers(const std::vector<std::string>& file_names,
                                const std::vector<std::filesystem::path>& files);

} // namespace source_references
