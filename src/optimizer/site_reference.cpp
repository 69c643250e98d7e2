/*
 * Converts between references as written in pages and paths from the site root. resolve cuts off
 * the query and fragment, decodes the path, joins it to the page's folder and folds the dot
 * segments; reference_to goes the other way and encodes. reference_to takes no suffix, so whoever
 * rewrites a reference has to append Target::suffix. Both work on text alone, so a resolved path
 * need not exist on disk.
 */
#include "optimizer/site_reference.h"

#include "core/text_checks.h"

#include <cctype>
#include <fmt/format.h>
#include <vector>

namespace site_reference {
namespace {

// Only valid scheme characters may stand before the first colon: "img/a:b.png" has a "/" there and
// so counts as a path.
bool has_scheme(std::string_view reference) {
    const size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    if (!std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(reference[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// A path written back into a page: every character a URL may not hold raw is percent-encoded
// (the backslash included, which a browser would read as "/"), as are "%", the quotes, "?"
// and "#".
// Letters of other scripts stay readable unless the name is not UTF-8.
std::string percent_encoded(std::string_view path) {
    const bool raw_non_ascii = text_checks::is_valid_utf8(path);
    std::string out;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool encode =
            byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !raw_non_ascii) ||
            std::string_view(" \"#%'<>?[\\]^`{|}").find(c) != std::string_view::npos;
        if (encode) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

// Empty parts are kept: "a/" gives "a" and "", and an empty path gives one empty part, which is
// why callers test for an empty folder first.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string_view folder_of(std::string_view page_path) {
    const size_t slash = page_path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : page_path.substr(0, slash);
}

} // namespace

std::optional<Target> resolve(std::string_view page_path, std::string_view reference) {
    std::string written(reference);
    // This comes before the "//" test so that a reference starting with two backslashes is also
    // taken as another site's address.
    for (char& c : written) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (written.empty() || written.starts_with("//") || has_scheme(written)) {
        return std::nullopt;
    }
    Target target;
    // The suffix is cut off before decoding, so an encoded "?" stays in the name: "a%3Fb.png?v=2"
    // gives the path "a?b.png" and the suffix "?v=2".
    const size_t suffix_start = written.find_first_of("?#");
    if (suffix_start != std::string::npos) {
        target.suffix = written.substr(suffix_start);
        written.resize(suffix_start);
    }
    target.rooted = written.starts_with('/');
    // Only the reference is URL text; the page's folder is a name on disk ("blog%41" is not
    // "blogA").
    std::vector<std::string> parts;
    if (!target.rooted) {
        const std::string_view folder = folder_of(page_path);
        if (!folder.empty()) {
            parts = split_path(folder);
        }
    }
    // Decoding before splitting makes "%2F" a separator and puts "%2e%2e" under the same ".." rule
    // below.
    for (auto& part : split_path(text_checks::percent_decoded(written))) {
        parts.push_back(std::move(part));
    }
    std::vector<std::string> kept;
    for (auto& part : parts) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Climbing above the root: "../../a.png" on blog/post.html drops "blog" at the first
            // ".." and has nothing left for the second.
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    for (const auto& part : kept) {
        if (!target.path.empty()) {
            target.path += '/';
        }
        target.path += part;
    }
    return target;
}

std::string reference_to(std::string_view page_path, std::string_view target_path, bool rooted) {
    if (rooted) {
        std::string rooted = "/";
        rooted += percent_encoded(target_path);
        return rooted;
    }
    const std::string_view folder = folder_of(page_path);
    std::vector<std::string> from =
        folder.empty() ? std::vector<std::string>{} : split_path(folder);
    std::vector<std::string> to = split_path(target_path);
    size_t common = 0;
    // The target's last part, its file name, is never counted as common, so the result cannot be
    // empty. From a/b/p.html to a/c/x.webp only "a" is shared, which gives "../c/x.webp".
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) {
        ++common;
    }
    std::string out;
    for (size_t i = common; i < from.size(); ++i) {
        out += "../";
    }
    for (size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size()) {
            out += '/';
        }
    }
    out = percent_encoded(out);
    // "a:b.webp" would read as an address of the scheme "a".
    const size_t first_segment_end = std::min(out.find('/'), out.size());
    if (out.substr(0, first_segment_end).find(':') != std::string::npos) {
        out.insert(0, "./");
    }
    return out;
}

} // namespace site_reference
