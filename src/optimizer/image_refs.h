#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Where a converted image went, relative to the site root with "/" separators.
struct ImageRef {
    std::string webp_path;
    std::optional<std::string> half_size_path; // the "-1x" file, when responsive

    // "a-1x.webp 1x, a.webp 2x" from the site root, when responsive.
    std::optional<std::string> srcset() const;
};

// The run's map from a source image's path (relative to the site root) to its WebP files.
class ImageMap {
public:
    // A later image with the same key replaces the entry.
    void insert(const std::string& key, ImageRef ref);

    // The entry of `path`: its own key first, else a key equal in ASCII case-insensitive
    // comparison (the first one inserted).
    const ImageRef* find(std::string_view path) const;

    std::size_t size() const { return by_key_.size(); }

private:
    std::map<std::string, ImageRef, std::less<>> by_key_;
    std::map<std::string, std::string, std::less<>> key_by_folded_;
};

// Points every src of an <img> (data-src and the like too) that resolves to a converted
// image at its WebP file, in the form it was written (relative to the page at `page_path`, or
// from the root), and adds srcset and sizes when the entry has a half-size file and the tag
// no srcset after that src.
std::string rewrite_image_refs(std::string_view text, const ImageMap& image_map,
                               std::string_view page_path);

} // namespace app
