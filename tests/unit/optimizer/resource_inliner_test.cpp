/*
 * Checks how image references in a page become base64 data URIs, and how the type named in such a
 * URI is chosen. The detect_mime table feeds bytes and a path straight in; the other tests build a
 * small site in a temporary folder, run inline_small_images on a literal page and compare the
 * returned text. Fixtures are either PNG-signed or GIF-signed, so the type in the output also
 * tells which file was read. Where nothing may be inlined, the result must equal the input page
 * exactly.
 */
#include "optimizer/resource_inliner.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using resource_inliner::detect_mime;
using resource_inliner::inline_small_images;

namespace {

// Eight bytes, none of them zero, so the conversion from a plain literal keeps the whole
// signature.
const std::string png_signature = "\x89PNG\r\n\x1a\n";

// Gives exactly size bytes that count as PNG by content. The size must be at least 8: below that,
// size - 8 wraps around to a huge length and the string constructor throws.
std::string png_of_size(size_t size) {
    return png_signature + std::string(size - 8, 'x');
}

} // namespace

TEST(DetectMime, ContentFirstThenExtensionAsWritten) {
    struct Case {
        std::string bytes;
        std::string path;
        std::string mime;
    };
    // Literals holding zero bytes carry an explicit length, or they would end at the first zero.
    // The two rows with leading spaces bracket how far the <svg tag is searched for: ending at
    // byte 204 it is found, ending at byte 257 it is not. A PNG signature cut to three bytes does
    // not count, and the upper-case extension beside it does not match either.
    const Case cases[] = {
        {png_signature, "icon.dat", "image/png"},
        {"\xFF\xD8\xFF\xE0", "a.bin", "image/jpeg"},
        {"GIF89a", "a", "image/gif"},
        {std::string("BM\0\0", 4), "a", "image/bmp"},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "a", "image/webp"},
        {std::string("\0\0\1\0", 4), "a", "image/x-icon"},
        {std::string(200, ' ') + "<svg", "a", "image/svg+xml"},
        {std::string(253, ' ') + "<svg", "a", "application/octet-stream"},
        {"<?xml version", "a", "image/svg+xml"},
        {"\x89PN", "x.PNG", "application/octet-stream"},
        {"abc", "x.png", "image/png"},
        {"abcd", "x.jpeg", "image/jpeg"},
        {"abcd", "x.ico", "image/x-icon"},
        {"abcd", "x.svg", "image/svg+xml"},
        {"abcd", "x.txt", "application/octet-stream"},
        {"abcd", "README", "application/octet-stream"},
    };
    for (const auto& [bytes, path, mime] : cases) {
        EXPECT_EQ(detect_mime(bytes, path), mime) << path;
    }
}

TEST(ResourceInliner, InlinesFilesUpToTheThreshold) {
    TempDir site;
    write_file(site / "logo.png", png_of_size(2048));
    // One byte over the limit of 2048 passed below, while logo.png sits exactly on it: the limit
    // itself still counts as small.
    write_file(site / "big.png", png_of_size(2049));
    const std::string page = "<img src=\"logo.png\"><IMG alt=x SRC='big.png'>";
    const std::string out = inline_small_images(page, site.path(), "index.html", 2048);
    // The first 12 bytes, signature plus four x, encode to exactly these 16 characters, so the
    // real file content is checked and not just the type.
    EXPECT_TRUE(out.starts_with("<img src=\"data:image/png;base64,iVBORw0KGgp4eHh4"));
    EXPECT_TRUE(out.ends_with("\"><IMG alt=x SRC='big.png'>"));
}

TEST(ResourceInliner, LeavesExternalMissingAndDataSourcesAlone) {
    TempDir site;
    write_file(site / "logo.png", png_of_size(100));
    const std::string page =
        "<img src=\"https://x.example/logo.png\"><img src=\"//cdn.example/logo.png\">"
        "<img src=\"data:image/png;base64,AA\"><img src=\"missing.png\"><img src=\"img\">";
    // Makes "img" an existing folder, so the last reference names something that is on disk but is
    // not a file.
    write_file(site / "img" / "a.png", png_of_size(100));
    EXPECT_EQ(inline_small_images(page, site.path(), "index.html", 2048), page);
}

// --- References resolved as a browser resolves them -----------------------------------------

TEST(ResourceInlinerFaults, ResolvesLikeABrowserAndReplacesOnlyTheAttribute) {
    TempDir site;
    write_file(site / "img" / "logo.png", png_of_size(100));
    write_file(site / "img.png", png_of_size(100));
    // GIF bytes under a .png name: if the page in blog/ took the root's img.png instead, the URI
    // would say image/png.
    write_file(site / "blog" / "img.png", "GIF89a-blog");

    // The text "img/logo.png" elsewhere on the page stays as written.
    const std::string root_page =
        "<p>see img/logo.png</p><img src=\"img/logo.png\"><a href=\"img/logo.png\">x</a>";
    const std::string root_out = inline_small_images(root_page, site.path(), "index.html", 2048);
    EXPECT_TRUE(root_out.starts_with("<p>see img/logo.png</p><img src=\"data:image/png;"));
    EXPECT_TRUE(root_out.ends_with("\"><a href=\"img/logo.png\">x</a>"));

    // A page in a sub-folder takes its own folder's file, or the root's with "/" or "..".
    const std::string blog_out = inline_small_images(
        "<img src=\"img.png\"><img src=\"/img.png\"><img src=\"../img/logo.png\">", site.path(),
        "blog/post.html", 2048);
    EXPECT_TRUE(blog_out.starts_with("<img src=\"data:image/gif;base64,"));
    // The other two references are checked by the absence of their old text, which shows that both
    // were replaced.
    EXPECT_EQ(blog_out.find("src=\"/img.png\""), std::string::npos);
    EXPECT_EQ(blog_out.find("../img/logo.png"), std::string::npos);

    // The page's folder is a name on disk: "blog%41" is not "blogA".
    write_file(site / "blog%41" / "img.png", "GIF89a-encoded-name");
    // The decoy: decoding %41 to A in the page's folder would pick this PNG, and the expected
    // image/gif prefix would not appear.
    write_file(site / "blogA" / "img.png", png_of_size(100));
    EXPECT_TRUE(inline_small_images("<img src=\"img.png\">", site.path(), "blog%41/post.html", 2048)
                    .starts_with("<img src=\"data:image/gif;base64,"));
}

TEST(ResourceInlinerFaults, NothingOutsideTheSiteAndNothingButImagesIsInlined) {
    TempDir root;
    const auto site = root / "site";
    // It exists and is small enough to inline, so a reference left alone cannot be explained by a
    // missing or oversized file.
    write_file(root / "secret.png", png_of_size(100));
    write_file(site / "notes.txt", "private notes");
    // The link's own path lies inside the site and only its target is outside, so comparing the
    // path as written would not be enough to refuse it.
    std::filesystem::create_symlink(root / "secret.png", site / "linked.png");
    const std::string page =
        "<img src=\"../secret.png\"><img src=\"" + (root / "secret.png").string() +
        "\"><img src=\"notes.txt\"><img src=\"linked.png\"><img src=\"/../secret.png\">";
    const std::string out = inline_small_images(page, site, "index.html", 2048);
    EXPECT_EQ(out, page);
}
