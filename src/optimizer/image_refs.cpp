#include "optimizer/image_refs.h"

#include "core/text_checks.h"
#include "optimizer/regex_edit.h"
#include "optimizer/site_reference.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace app {

namespace {

// Width descriptors, so that a browser draws the image at its own width wherever the page
// sets none (a density descriptor of 2x would halve it).
std::string srcset_text(const ImageRef& ref, const std::string& half_size_path,
                        const std::string& webp_path) {
    return fmt::format("{} {}w, {} {}w", half_size_path, ref.half_size->width, webp_path,
                       ref.width);
}

} // namespace

std::optional<std::string> ImageRef::srcset() const {
    if (!half_size) {
        return std::nullopt;
    }
    return srcset_text(*this, half_size->path, webp_path);
}

std::string ImageRef::sizes() const {
    return fmt::format("(max-width: {0}px) 100vw, {0}px", width);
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

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where added attributes go in a tag: before its ">", or before a self-closing "/" (after it
// they would be a parse error). A "/" glued to an unquoted value belongs to that value.
size_t attribute_end(std::string_view tag) {
    size_t before = tag.size() - 1; // the ">"
    while (before > 0 && is_space(tag[before - 1])) {
        --before;
    }
    if (before < 2 || tag[before - 1] != '/') {
        return tag.size() - 1;
    }
    size_t slash = before - 1;
    const char previous = tag[slash - 1];
    if (!is_space(previous) && previous != '"' && previous != '\'') {
        return tag.size() - 1;
    }
    while (slash > 0 && is_space(tag[slash - 1])) {
        --slash;
    }
    return slash;
}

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
            if (ref->half_size &&
                !text_checks::contains(text_checks::ascii_lower(tag.substr(value_end)), "srcset")) {
                srcset = fmt::format(
                    " srcset=\"{}\" sizes=\"{}\"",
                    srcset_text(*ref, written(ref->half_size->path), written(ref->webp_path)),
                    ref->sizes());
            }
            return fmt::format("{}{}{}{}", groups[1], written(ref->webp_path), target->suffix,
                               groups[3]);
        });
    if (!rewritten) {
        return std::nullopt;
    }
    out.insert(attribute_end(out), srcset);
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
