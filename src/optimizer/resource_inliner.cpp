/*
 * Turns img src values in page text into base64 data: URLs. inline_small_images finds the tags and
 * passes each src to data_url_for, which resolves it to a file, checks its place and size, reads
 * it and has detect_mime confirm an image. A failed check gives std::nullopt, which makes
 * replace_each leave the tag as written.
 */
#include "optimizer/resource_inliner.h"

#include "core/base64.h"
#include "core/file_bytes.h"
#include "optimizer/regex_edit.h"
#include "optimizer/site_reference.h"
#include "core/site_walk.h"

#include <array>
#include <fmt/format.h>
#include <re2/re2.h>

namespace resource_inliner {
namespace {

// Compares canonical paths, so a symbolic link is judged by where it leads. Both paths must exist;
// an error counts as outside.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const auto real_file = std::filesystem::canonical(file, error);
    if (error) {
        return false;
    }
    const auto real_folder = std::filesystem::canonical(folder, error);
    if (error) {
        return false;
    }
    auto mismatch =
        std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
    // Whole path parts are compared: for the folder /site, /site/a.png passes, /site2/a.png fails
    // because "site" differs from "site2", and /site itself fails because no part is left over.
    return mismatch.first == real_folder.end() && mismatch.second != real_file.end();
}

std::optional<std::string> data_url_for(std::string_view src,
                                        const std::filesystem::path& input_dir,
                                        std::string_view page_path, std::uint64_t threshold) {
    const auto target = site_reference::resolve(page_path, src);
    if (!target) {
        return std::nullopt;
    }
    const std::filesystem::path file = input_dir / target->path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || !lies_inside(file, input_dir)) {
        return std::nullopt;
    }
    // The size is asked for first so that a large file is never loaded; the bytes read are
    // measured again because the file may have grown in between.
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > threshold) {
        return std::nullopt;
    }
    auto bytes = file_bytes::read(file);
    if (!bytes || bytes->size() > threshold) {
        return std::nullopt;
    }
    const std::string mime = detect_mime(*bytes, file);
    if (!mime.starts_with("image/")) {
        return std::nullopt;
    }
    return fmt::format("data:{};base64,{}", mime, base64::encode(*bytes));
}

} // namespace

std::string inline_small_images(std::string_view text, const std::filesystem::path& input_dir,
                                std::string_view page_path, std::uint64_t threshold) {
    // The three groups cover the whole match, so groups 1 and 3 put back around the new URL keep
    // the rest of the tag as written.
    static const RE2 img_src_pattern(R"re((?i)(<img\s+[^>]*src\s*=\s*["'])([^"']+)(["']))re");
    return regex_edit::replace_each(
        img_src_pattern, text, [&](regex_edit::Groups groups) -> std::optional<std::string> {
            auto data_url = data_url_for(groups[2], input_dir, page_path, threshold);
            if (!data_url) {
                return std::nullopt;
            }
            return fmt::format("{}{}{}", groups[1], *data_url, groups[3]);
        });
}

std::string detect_mime(std::string_view bytes, const std::filesystem::path& path) {
    if (bytes.size() >= 4) {
        if (bytes.starts_with("\x89PNG")) {
            return "image/png";
        }
        if (bytes.starts_with("\xFF\xD8\xFF")) {
            return "image/jpeg";
        }
        if (bytes.starts_with("GIF8")) {
            return "image/gif";
        }
        if (bytes.starts_with("BM")) {
            return "image/bmp";
        }
        // RIFF also holds other formats, so bytes 8 to 11 must say WEBP.
        if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
            return "image/webp";
        }
        // The explicit length matters: read as a C string, this literal would end at its first NUL
        // and, being empty, match every input.
        if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) {
            return "image/x-icon";
        }
        const std::string_view head = bytes.substr(0, 256);
        if (head.find("<svg") != std::string_view::npos ||
            head.find("<?xm") != std::string_view::npos) {
            return "image/svg+xml";
        }
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> by_extension{{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
    }};
    const std::string extension = site_walk::extension_of(path);
    for (const auto& [name, mime] : by_extension) {
        if (extension == name) {
            return std::string(mime);
        }
    }
    return "application/octet-stream";
}

} // namespace resource_inliner
