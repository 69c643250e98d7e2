/*
 * Checks the folder walk that hands each file to a callback, and the two path helpers used with
 * it. Most walking tests go through one helper that gathers relative names into a set, so they pin
 * which files are visited but not the order.
 */
#include "core/site_walk.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::set<std::string> walked(const std::filesystem::path& root,
                             const site_walk::WalkOptions& options = {}) {
    std::set<std::string> files;
    const auto result = site_walk::walk_files(root, options, [&](const auto& file) {
        // The callback returns a result too; an empty VoidResult means success and lets the walk
        // go on.
        files.insert(site_walk::relative_text(file, root));
        return VoidResult{};
    });
    EXPECT_TRUE(result) << result.error().to_string();
    return files;
}

} // namespace

TEST(SiteWalk, VisitsEveryFileIncludingHiddenOnes) {
    TempDir site;
    write_file(site / "a.html", "");
    write_file(site / ".hidden", "");
    write_file(site / "deep" / "er" / "b.css", "");
    EXPECT_EQ(walked(site.path()), (std::set<std::string>{".hidden", "a.html", "deep/er/b.css"}));
}

// A missing root counts as an empty site, whereas a root that exists but cannot be listed is an Io
// error.
TEST(SiteWalk, MissingFolderYieldsNothingAndAFileIsAListingError) {
    TempDir site;
    write_file(site / "file.txt", "");
    EXPECT_TRUE(walked(site / "missing").empty());
    const auto result =
        site_walk::walk_files(site / "file.txt", {}, [](const auto&) { return VoidResult{}; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
}

TEST(SiteWalk, LeavesOutExcludedAndVersionControlFoldersAndLinkLoops) {
    TempDir site;
    write_file(site / "index.html", "");
    write_file(site / "out" / "index.html", "");
    write_file(site / ".git" / "HEAD", "");
    write_file(site / "sub" / ".hg" / "x", "");
    // The link points back to the root, so following it blindly would find index.html again as
    // sub/loop/index.html, and so on without end.
    std::filesystem::create_directory_symlink(site.path(), site / "sub" / "loop");
    site_walk::WalkOptions options;
    // Spelled with a detour through "sub/..", so the exclusion has to compare the places meant and
    // not the text of the paths.
    options.excluded_folders = {site / "sub" / ".." / "out"};
    options.skip_version_control = true;
    EXPECT_EQ(walked(site.path(), options), (std::set<std::string>{"index.html"}));
}

TEST(SiteWalk, RelativeTextAndExtension) {
    EXPECT_EQ(site_walk::relative_text("/s/a/b.html", "/s/"), "a/b.html");
    EXPECT_EQ(site_walk::relative_text("/s/a/b.html", "/s"), "a/b.html");
    // A file outside the root keeps its full path.
    EXPECT_EQ(site_walk::relative_text("/t/b.html", "/s"), "/t/b.html");
    EXPECT_EQ(site_walk::extension_of("a.tar.GZ"), "GZ");
    // A leading dot belongs to the name and starts no extension; the letter case of a real
    // extension is kept.
    EXPECT_EQ(site_walk::extension_of(".htaccess"), "");
    EXPECT_EQ(site_walk::extension_of("README"), "");
}
