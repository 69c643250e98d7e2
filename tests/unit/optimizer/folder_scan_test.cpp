#include "optimizer/folder_scan.h"

#include "support/temp_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct OtherCounts {
    std::uint64_t css = 0;
    std::uint64_t js = 0;
    std::uint64_t other = 0;
};

OtherCounts count(const std::filesystem::path& folder) {
    OtherCounts counts;
    app::count_other_files(folder, counts.css, counts.js, counts.other);
    return counts;
}

} // namespace

TEST(CountOtherFiles, SortsByExtensionAndLeavesPagesAndImagesOut) {
    TempDir site;
    for (const char* name :
         {"a.HTML", "b.html", "old.htm", "c.css", "d.JS", "e.mjs", "f.PNG", "g.txt", "README",
          ".htaccess", "sub/h.CSS", "sub/deep/i.jpeg", "sub/deep/j.woff2",
          "k.\xED\xA0\x80", "l.\xC3\x28"}) {
        write_file(site / name, "x");
    }
    const auto counts = count(site.path());
    EXPECT_EQ(counts.css, 2u);
    EXPECT_EQ(counts.js, 2u);
    // a.HTML (case matters for pages), g.txt and j.woff2; README and .htaccess have no
    // extension, and the extensions of k (an encoded surrogate) and l are not valid UTF-8.
    EXPECT_EQ(counts.other, 3u);
}

TEST(CountOtherFiles, MissingOrUnreadableFoldersAddNothing) {
    TempDir site;
    EXPECT_EQ(count(site / "missing").other, 0u);

    write_file(site / "locked/secret.txt", "x");
    std::filesystem::permissions(site / "locked", std::filesystem::perms::none);
    const bool readable = ::access((site / "locked").c_str(), R_OK) == 0; // root reads anyway
    const auto counts = count(site.path());
    std::filesystem::permissions(site / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(counts.other, readable ? 1u : 0u);
}

TEST(CountOtherFiles, FollowsLinkedFoldersButNotInCircles) {
    TempDir site;
    write_file(site / "a/style.css", "x");
    std::filesystem::create_directory_symlink(site.path(), site / "a/loop");
    TempDir shared;
    write_file(shared / "app.js", "x");
    std::filesystem::create_directory_symlink(shared.path(), site / "shared");

    const auto counts = count(site.path());
    EXPECT_EQ(counts.css, 1u);
    EXPECT_EQ(counts.js, 1u);
}

TEST(DefaultOutputDir, IsTheSiblingNamedAfterTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"/site/www", "/site/www_optimized"},
        {"/site/www/", "/site/www_optimized"},
        {"/www", "/www_optimized"},
        {"/", "/_optimized"},
        {"www", "www_optimized"},
        {"/home/用户/网站", "/home/用户/网站_optimized"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(app::default_output_dir(input).string(), output) << input;
    }
}
