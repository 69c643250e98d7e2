#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Where a converted image went, relative to the site root with "/" separators.
struct ImageRef {
    struct HalfSize {
        std::string path; // the "-1x" file
        std::uint32_t width = 0;
    };

    std::string webp_path;
    std::uint32_t width = 0;           // of the full-size file, in pixels
    std::optional<HalfSize> half_size; // when responsive and the half-size file was written

    // "a-1x.webp 600w, a.webp 1200w" from the site root, when there is a half-size file.
    std::optional<std::string> srcset() const;
    // "(max-width: 1200px) 100vw, 1200px": the image's own width on wide screens.
    std::string sizes() const;
};

// The run's map from a source image's path (relative to the site root) to its WebP files.
class ImageMap {
public:
    // A later image with the same key replaces the entry.
    void insert(const std::string& key, ImageRef ref);

    // The entry of `path`: its own key first, else a key equal in ASCII case-insensitive
    // comparison (the first one inserted).
    const ImageRef* find(std::string_view path) const;

    // Whether `key` itself has an entry (no case folding).
    bool contains(std::string_view key) const { return by_key_.contains(key); }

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
