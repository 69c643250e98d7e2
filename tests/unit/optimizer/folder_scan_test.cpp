#include "optimizer/folder_scan.h"

#include "support/image_fixtures.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

using app::scan_folder;
namespace fs = std::filesystem;

TEST(FolderScan, SortsByKindAsTheRunWillSeeIt) {
    TempDir site;
    for (const char* name : {"a.HTML", "b.html", "old.htm", "c.css", "d.JS", "e.mjs", "f.PNG",
                             "g.txt", "README", ".htaccess", "sub/h.CSS", "sub/deep/i.jpeg",
                             "sub/deep/j.woff2", "k.\xED\xA0\x80", "l.\xC3\x28"}) {
        write_file(site / name, "x");
    }
    const auto counts = scan_folder(site.path(), {});
    EXPECT_EQ(counts.html, 2u);
    EXPECT_EQ(counts.images, 2u);
    EXPECT_EQ(counts.css, 2u);
    EXPECT_EQ(counts.js, 2u);
    // Copied unchanged by the run: a.HTML (case matters for pages), g.txt, README and
    // .htaccess (no extension), j.woff2, and k and l (extensions that are not UTF-8).
    EXPECT_EQ(counts.other, 7u);
    EXPECT_EQ(counts.total, 15u);
}

// The result panel reads 共 (the scan) = 处理 + 跳过 (the run): both walk the same files.
TEST(FolderScan, TotalIsWhatTheRunProcessesPlusWhatItSkips) {
    TempDir dir;
    const fs::path in = dir / "site";
    const fs::path out = in / "site_optimized"; // inside the site, with an earlier run in it
    write_file(in / "index.html", "<title>Home</title>");
    write_file(in / "README", "no extension");
    write_file(in / "LICENSE", "no extension either");
    write_file(in / ".env", "SECRET=1");
    write_file(in / ".hidden" / "notes.txt", "x");
    write_file(in / ".hidden" / "shot.png", "x");
    write_file(in / ".git" / "HEAD", "ref");
    write_file(in / "broken.png", "not a picture");
    write_test_image(in / "photo.jpg", 40, 30);
    write_file(dir / "elsewhere.txt", "outside the site");
    fs::create_symlink(dir / "elsewhere.txt", in / "link.txt");
    optimize_recorded(job_for(in, out));

    const auto counts = scan_folder(in, out);
    const RecordingSink run = optimize_recorded(job_for(in, out));
    // Processed: the page, the photo, README and LICENSE. Skipped: the broken image, .env,
    // the two files of .hidden and the link out. Version control is not counted.
    EXPECT_EQ(run.stats().items_processed, 4u);
    EXPECT_EQ(run.stats().items_skipped, 5u);
    EXPECT_EQ(counts.total, run.stats().items_processed + run.stats().items_skipped);
    EXPECT_EQ(counts.html + counts.images + counts.css + counts.js + counts.other, counts.total);
}

TEST(FolderScan, MissingOrUnreadableFoldersAddNothing) {
    TempDir site;
    EXPECT_EQ(scan_folder(site / "missing", {}).total, 0u);

    write_file(site / "open.txt", "x");
    write_file(site / "locked/secret.txt", "x");
    fs::permissions(site / "locked", fs::perms::none);
    const bool readable = ::access((site / "locked").c_str(), R_OK) == 0; // root reads anyway
    const auto counts = scan_folder(site.path(), {});
    fs::permissions(site / "locked", fs::perms::owner_all);
    EXPECT_EQ(counts.other, readable ? 2u : 1u);
}

TEST(FolderScan, FollowsLinkedFoldersInsideTheSiteButNotInCirclesNorOut) {
    TempDir site;
    write_file(site / "a/style.css", "x");
    fs::create_directory_symlink(site.path(), site / "a/loop");
    TempDir shared;
    write_file(shared / "app.js", "x");
    fs::create_directory_symlink(shared.path(), site / "shared");

    const auto counts = scan_folder(site.path(), {});
    EXPECT_EQ(counts.css, 1u);
    EXPECT_EQ(counts.js, 0u);
    EXPECT_EQ(counts.other, 1u); // the link out, which the run skips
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
