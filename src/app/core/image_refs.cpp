/*
 * Points a page's img tags at the converted images. rewrite_image_refs resolves each src against
 * the page, looks the path up in the ImageMap and writes the new reference, rooted or not like the
 * old one. A tag whose target cannot be resolved or is not in the map yields no replacement.
 */
#include "app/core/image_refs.h"

#include "modules/regex_edit.h"
#include "modules/site_reference.h"
#include "modules/text_checks.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace app {

std::optional<std::string> ImageRef::srcset() const {
    if (!half_size_path) {
        return std::nullopt;
    }
    return fmt::format("{} 1x, {} 2x", *half_size_path, webp_path);
}

void ImageMap::insert(const std::string& key, ImageRef ref) {
    by_key_.insert_or_assign(key, std::move(ref));
    // Unlike the line above, this keeps the first entry: after "A.png" and "a.png", a look-up of
    // "A.PNG" finds the image of "A.png".
    key_by_folded_.try_emplace(text_checks::ascii_lower(key), key);
}

const ImageRef* ImageMap::find(std::string_view path) const {
    if (auto exact = by_key_.find(path); exact != by_key_.end()) {
        return &exact->second;
    }
    auto folded = key_by_folded_.find(text_checks::ascii_lower(path));
    if (folded == key_by_folded_.end()) {
        return nullptr;
    }
    // Dereferenced unchecked, because insert stores each folded entry's key in by_key_ first.
    return &by_key_.find(folded->second)->second;
}

std::string rewrite_image_refs(std::string_view text, const ImageMap& image_map,
                               std::string_view page_path) {
    if (image_map.size() == 0) {
        return std::string(text);
    }
    // Group 3 starts with the closing quote, so the suffix must be written before it.
    static const RE2 img_src_pattern(
        R"re((?i)(<img\s+[^>]*src\s*=\s*["'])([^"']+)(["'][^>]*)(>))re");
    return regex_edit::replace_each(
        img_src_pattern, text, [&](regex_edit::Groups groups) -> std::optional<std::string> {
            const auto target = site_reference::resolve(page_path, groups[2]);
            if (!target) {
                return std::nullopt;
            }
            const ImageRef* ref = image_map.find(target->path);
            if (!ref) {
                return std::nullopt;
            }
            auto written = [&](const std::string& path) {
                return site_reference::reference_to(page_path, path, target->rooted);
            };
            std::string srcset;
            // A tag that already has a srcset behind its src gets no second one.
            if (ref->half_size_path &&
                !text_checks::contains(text_checks::ascii_lower(groups[3]), "srcset")) {
                srcset = fmt::format(
                    " srcset=\"{} 1x, {} 2x\" sizes=\"(max-width: 800px) 100vw, 800px\"",
                    written(*ref->half_size_path), written(ref->webp_path));
            }
            return fmt::format("{}{}{}{}{}{}", groups[1], written(ref->webp_path), target->suffix,
                               groups[3], srcset, groups[4]);
        });
}

} // namespace app
