#include "optimizer/image_refs.h"

#include "optimizer/regex_edit.h"
#include "optimizer/site_reference.h"
#include "core/text_checks.h"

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
    return &by_key_.find(folded->second)->second;
}

namespace {

// One <img> tag with every "…src" value (src, data-src and the like) that names a converted
// image pointed at its WebP file; the srcset of the last value rewritten goes before ">"
// unless the tag has one behind that value. Nothing when no value was rewritten.
std::optional<std::string> rewrite_tag(std::string_view tag, const ImageMap& image_map,
                                       std::string_view page_path) {
    static const RE2 src_value(R"re((?i)(src\s*=\s*["'])([^"']+)(["']))re");
    bool rewritten = false;
    std::string srcset;
    std::string out = regex_edit::replace_each(
        src_value, tag, [&](regex_edit::Groups groups) -> std::optional<std::string> {
            const auto target = site_reference::resolve(page_path, groups[2]);
            const ImageRef* ref = target ? image_map.find(target->path) : nullptr;
            if (!ref) {
                return std::nullopt;
            }
            auto written = [&](const std::string& path) {
                return site_reference::reference_to(page_path, path, target->rooted);
            };
            const auto value_end =
                static_cast<size_t>(groups[0].data() + groups[0].size() - tag.data());
            rewritten = true;
            srcset.clear();
            if (ref->half_size_path &&
                !text_checks::contains(text_checks::ascii_lower(tag.substr(value_end)), "srcset")) {
                srcset = fmt::format(
                    " srcset=\"{} 1x, {} 2x\" sizes=\"(max-width: 800px) 100vw, 800px\"",
                    written(*ref->half_size_path), written(ref->webp_path));
            }
            return fmt::format("{}{}{}{}", groups[1], written(ref->webp_path), target->suffix,
                               groups[3]);
        });
    if (!rewritten) {
        return std::nullopt;
    }
    out.insert(out.size() - 1, srcset);
    return out;
}

} // namespace

std::string rewrite_image_refs(std::string_view text, const ImageMap& image_map,
                               std::string_view page_path) {
    if (image_map.size() == 0) {
        return std::string(text);
    }
    static const RE2 img_tag(R"((?i)<img\s[^>]*>)");
    return regex_edit::replace_each(img_tag, text,
                                    [&](regex_edit::Groups groups) -> std::optional<std::string> {
                                        return rewrite_tag(groups[0], image_map, page_path);
                                    });
}

} // namespace app
