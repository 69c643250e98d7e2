/*
 * Builds small folder trees and checks what a scan of them reports: the HTML pages with title and
 * size, the counts per kind of file, and the total size. The page order and the title search are
 * also tested directly through compare_pages and find_title. Further tests cover symbolic links,
 * pages that are not UTF-8 and the JSON form, whose field order is fixed.
 */
#include "analysis/site_scanner.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using site_scanner::ScanResult;

// Keeps the order of the scan, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> relative_paths(const ScanResult& scan) {
    std::vector<std::string> paths;
    for (const auto& page : scan.html_files) {
        paths.push_back(page.relative_path);
    }
    return paths;
}

// A root that does not exist is not an error: the scan succeeds with zero counts, just as for an
// empty path.
TEST(SiteScanner, MissingOrEmptyRootGivesAnEmptyResult) {
    TempDir temp;
    for (const fs::path& root : {temp / "missing", fs::path()}) {
        const auto scan = site_scanner::scan_site(root);
        ASSERT_TRUE(scan.has_value());
        EXPECT_TRUE(scan->html_files.empty());
        EXPECT_EQ(scan->total_files, 0u);
        EXPECT_EQ(scan->total_size, 0u);
        EXPECT_EQ(scan->css_files + scan->js_files + scan->image_files, 0u);
    }
}

// File sizes are chosen so that the sums tell what was counted. Extensions match in any case
// (PAGE.HTM, logo.PNG), but the skipped folder names match exactly: node_modules is left out even
// below another folder, while Node_Modules is entered.
TEST(SiteScanner, CountsFilesSkipsHiddenAndToolFoldersAndOrdersPages) {
    TempDir site;
    write_file(site / "index.html", "<title>Start</title>");
    write_file(site / "a.html", "a");
    write_file(site / "sub" / "index.html", "s");
    write_file(site / "PAGE.HTM", "p");
    write_file(site / "docs" / "guide" / "a.html", "g");
    write_file(site / "style.css", "c");
    write_file(site / "app.js", "j");
    write_file(site / "img" / "logo.PNG", "i");
    write_file(site / "img" / "icon.svg", "i");
    write_file(site / "notes.txt", std::string(100, 'n'));
    write_file(site / "Node_Modules" / "entered.html", "e");
    // Never entered or counted, not even in total_size:
    write_file(site / ".htaccess", "hidden");
    write_file(site / ".cache" / "hidden.html", "hidden");
    write_file(site / "deep" / "node_modules" / "lib.js", "skipped");
    for (const char* name : {"_optimized", "target", "config", "logs"}) {
        write_file(site / name / "skipped.html", "skipped");
    }

    const auto scan = site_scanner::scan_site(site.path());
    ASSERT_TRUE(scan.has_value());
    // The two index pages lead; the rest follow in byte order, where capitals precede small
    // letters: N, P, a, d.
    EXPECT_EQ(relative_paths(*scan),
              (std::vector<std::string>{"index.html", "sub/index.html", "Node_Modules/entered.html",
                                        "PAGE.HTM", "a.html", "docs/guide/a.html"}));
    EXPECT_EQ(scan->css_files, 1u);
    EXPECT_EQ(scan->js_files, 1u);
    EXPECT_EQ(scan->image_files, 2u);
    // Six pages, one stylesheet, one script and two images make 10. notes.txt belongs to no kind
    // and is not counted, yet its 100 bytes are part of total_size below.
    EXPECT_EQ(scan->total_files, 6u + 1 + 1 + 2);
    EXPECT_EQ(scan->total_size, 20u + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 100 + 1);
    const auto& index = scan->html_files.front();
    EXPECT_EQ(index.path, site / "index.html");
    EXPECT_EQ(index.size, 20u);
    EXPECT_EQ(index.title, "Start");
}

TEST(SiteScanner, IndexPagesComeFirstThenByteOrder) {
    struct Case {
        std::string first;
        std::string second;
        bool first_sorts_before;
    };
    const std::vector<Case> cases = {
        {"about/index.html", "about.html", true},
        {"about.html", "index.html", false},
        {"about/index.html", "blog/index.html", true},
        {"blog/index.html", "index.html", true},
        {"a.html", "a.html", false},
        {"a", "a.html", true},
        {"B.html", "a.html", true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(site_scanner::compare_pages(test.first, test.second), test.first_sorts_before)
            << test.first << " vs " << test.second;
    }
}

TEST(SiteScanner, TitleIsFoundIgnoringCaseAndKeepsItsLetters) {
    struct Case {
        std::string page;
        std::string title;
    };
    // The first title wins and surrounding white space goes, including the ideographic space
    // U+3000. A title without its end tag, or a start tag that is never closed, counts as no
    // title.
    const std::vector<Case> cases = {
        {"<html><TITLE>  Home  </TITLE></html>", "Home"},
        {"<title lang=\"en\">Hi</title>", "Hi"},
        {"<Title>\n\tMixed Case\u3000</tItLe>", "Mixed Case"},
        {"<title>no end tag", ""},
        {"<title lang=\"en\" no end tag", ""},
        {"<p>no title</p>", ""},
        {"<title>first</title><title>second</title>", "first"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(site_scanner::find_title(test.page), test.title) << test.page;
    }
}

// Unlike the analysis, which fails on such a page, the scan keeps it and only leaves the title
// empty. The size is still that of the raw bytes: 7 + 4 + 8 = 19.
TEST(SiteScanner, PageThatIsNotUtf8IsListedWithoutTitle) {
    TempDir site;
    write_file(site / "gbk.html", "<title>\xCD\xF8\xD5\xBE</title>");
    const auto scan = site_scanner::scan_site(site.path());
    ASSERT_EQ(scan->html_files.size(), 1u);
    EXPECT_EQ(scan->html_files[0].title, "");
    EXPECT_EQ(scan->html_files[0].size, 19u);
}

TEST(SiteScanner, LinkLoopTerminatesAndEachFolderIsWalkedOnce) {
    TempDir temp;
    const fs::path site = temp / "site";
    write_file(site / "index.html", "i");
    write_file(site / "blog" / "post.html", "p");
    fs::create_directory_symlink("..", site / "blog" / "up"); // back to the root
    // This link points to the folder that contains it, so following it without remembering visited
    // folders would never end.
    fs::create_directory_symlink(site / "blog", site / "blog" / "self");
    write_file(temp / "shared" / "extra.html", "e");
    fs::create_directory_symlink(temp / "shared", site / "linked"); // outside: followed
    fs::create_symlink(site / "missing", site / "dangling");

    const auto scan = site_scanner::scan_site(site);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(relative_paths(*scan),
              (std::vector<std::string>{"index.html", "blog/post.html", "linked/extra.html"}));
    // The three pages have one byte each; a folder walked twice would raise the sum, and the
    // dangling link adds nothing.
    EXPECT_EQ(scan->total_size, 3u);
}

TEST(SiteScanner, JsonKeepsTheFieldOrder) {
    TempDir site;
    write_file(site / "index.html", "<title>T</title>");
    const auto scan = site_scanner::scan_site(site.path());
    const std::string expected =
        R"({"html_files":[{"path":")" + (site / "index.html").string() +
        R"(","relative_path":"index.html","size":16,"title":"T"}],"total_files":1,)"
        R"("total_size":16,"css_files":0,"js_files":0,"image_files":0})";
    EXPECT_EQ(site_scanner::to_json(*scan).dump(), expected);
    // The reply function takes the path as text, scans by itself and must return exactly the same
    // JSON.
    EXPECT_EQ(site_scanner::scan_site_reply(site.path().string()), expected);
}

} // namespace
