/*
 * Runs the whole optimizer on small sites written into a temporary folder and checks what comes
 * out. A test writes its input, gets a job from job_for, passes it to optimize_recorded and then
 * reads two things: the RecordingSink with its log lines, progress events and statistics, and the
 * files in the output folder. The fixture site serves several tests, and their expected trees,
 * scores and file counts are literals worked out from it, so a file added to the fixture changes
 * numbers in more than one test. The later tests build their own sites for odd encodings, names,
 * hidden files, kept source images and favicons.
 */
#include "optimizer/optimizer.h"

#include "core/size_text.h"
#include "optimizer/html_processor.h"
#include "optimizer/site_files.h"

#include "support/image_fixtures.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

using namespace app;
namespace fs = std::filesystem;

namespace {

// Only the first image lacks an alt, which is where the single added alt of the reports comes
// from. The page has a title but no description, viewport, H1 or charset, so the items in
// home_page_items apply to it.
constexpr std::string_view home_page =
    "<html>\n<head>\n<title>Home</title>\n</head>\n<body>\n<img src=\"img/photo.JPG\">\n"
    "<img src=\"img/logo.png\" alt=\"logo\">\n</body>\n</html>\n";
// Names the same two images as the home page, once relative to its own folder and once from the
// site root, so both forms have to reach the same files. Both tags already have an alt, hence
// alt+0 for this page.
constexpr std::string_view blog_page =
    "<html><head><title>Post</title></head><body><img src=\"../img/photo.JPG\" alt=\"x\">"
    "<img src=\"/img/logo.png\" alt=\"l\"></body></html>";

// A small site with the kinds of files a real one holds.
void write_fixture_site(const fs::path& in) {
    write_file(in / "index.html", std::string(home_page));
    // The .htm extension counts as a page too: this file is one of the three pages found.
    write_file(in / "old.htm",
               "<html><head><title>Old</title></head><body><img src=\"img/pic.bmp\" alt=\"p\">"
               "</body></html>");
    write_file(in / "blog" / "post.html", std::string(blog_page));
    // With its upper-case extension this file is not among the pages found. It is copied byte for
    // byte as one of the 4 static files, and the sitemap does not list it.
    write_file(in / "about.HTML", "<p>about</p>");
    write_file(in / "css" / "site.css", "body { color: #333; }");
    write_file(in / ".htaccess", "Options -Indexes\n");
    write_file(in / ".well-known" / "security.txt", "Contact: mailto:a@shop.example\n");
    // Version control data must not reach the output; the expected tree has no .git entry.
    write_file(in / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_file(in / ".git" / "config", "[core]\n");
    // The odd height shows how halving rounds: 1200x801 becomes 600x400 for the -1x file, with
    // 400.5 rounded down.
    write_test_image(in / "img" / "photo.JPG", 1200, 801);
    // At 16x16 this image is small enough for the pages to inline it as data, yet its two WebP
    // files are written all the same.
    write_test_image(in / "img" / "logo.png", 16, 16);
    write_test_image(in / "img" / "pic.bmp", 40, 30);
}

// Lists regular files only, so an empty folder left in the output goes unnoticed. Paths are
// relative with forward slashes, and the set makes the comparison independent of the order in
// which the file system returns entries. A root that does not exist throws.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root).generic_string());
        }
    }
    return files;
}

// Throws when the file is missing, so an output file that was not written fails the test instead
// of counting as 0 bytes.
std::uint64_t size_of(const fs::path& path) {
    return fs::file_size(path);
}

// The home page of the fixture: an English page of a site without a favicon.ico.
const std::vector<std::string> home_page_items{"✓ 补充 meta description (+10)",
                                               "✓ 补充 meta keywords (+5)",
                                               "✓ 补充 viewport (+5)",
                                               "✓ 补充 Open Graph (+10)",
                                               "✓ 补充 Twitter Card (+5)",
                                               "✓ 补充 Canonical URL (+5)",
                                               "✓ 补充 JSON-LD (+15)",
                                               "✓ 补充 H1 标签 (+5)",
                                               "• 页面不是中文，未补充 lang 属性",
                                               "✓ 补充 charset (+4)",
                                               "• 站点根目录没有 favicon.ico，未补充 favicon 链接",
                                               "✓ 补充 lazy loading (+3)",
                                               "✓ 补充 X-UA-Compatible (+3)",
                                               "✓ 补充 author meta (+3)"};

} // namespace

// The one test that compares the complete event sequence, so any new, dropped or reordered log
// line shows up here first. It builds the expected list step by step in the order of a run: scan,
// images, HTML, SEO details, static files, sitemap, robots.txt, done, result.
TEST(Optimizer, FixtureSiteGivesTheExpectedTreeAndReports) {
    TempDir dir;
    const fs::path in = dir / "site";
    const fs::path out = dir / "site_optimized";
    write_fixture_site(in);
    OptimizeJob job = job_for(in, out);
    job.site_url = "https://shop.example/";
    const RecordingSink sink = optimize_recorded(job);

    // No source beside its WebP files: every page names the WebP file or inlines the logo.
    const std::set<std::string> expected_tree{".htaccess",      ".well-known/security.txt",
                                              "about.HTML",     "blog/post.html",
                                              "css/site.css",   "img/logo-1x.webp",
                                              "img/logo.webp",  "img/photo-1x.webp",
                                              "img/photo.webp", "img/pic-1x.webp",
                                              "img/pic.webp",   "index.html",
                                              "old.htm",        "robots.txt",
                                              "sitemap.xml"};
    EXPECT_EQ(tree_of(out), expected_tree);
    EXPECT_EQ(webp_size(out / "img" / "photo.webp"), (WebpSize{1200, 801}));
    EXPECT_EQ(webp_size(out / "img" / "photo-1x.webp"), (WebpSize{600, 400}));
    EXPECT_EQ(read_file(out / "about.HTML"), "<p>about</p>");

    // The expected reports, in the order the collections list pages and images.
    std::vector<ImageEntry> images;
    // Asking the collectors for the order spares the test from assuming one. The assertion is
    // fatal because the loop below would otherwise build its expectations from an incomplete list.
    ASSERT_TRUE(collect_raster_images(in, in, images));
    const auto pages = html_processor::collect_html_files(in).value();
    std::vector<std::string> expected{
        "log [扫描] 正在扫描 HTML 文件...\n", "log [扫描] 发现 3 个 HTML 文件\n",
        "log [图片] 正在处理图片...\n", "log [图片] 发现 3 张图片，开始压缩转换...\n"};
    // The score of 93 is the home page's 73 plus 12 for sitemap.xml and 8 for robots.txt. The 73
    // is the sum of the points in home_page_items; the +5 shown on the alt line is not part of it.
    // The byte sizes start at zero here and are added per image in the loop below.
    OptimizeStats stats{3, 3, 3, 1, 93, 0, 0, 6, 0, 10};
    for (size_t i = 0; i < images.size(); ++i) {
        // Dropping the extension turns img/photo.JPG into img/photo, from which the names
        // img/photo.webp and img/photo-1x.webp are formed.
        const fs::path stem = fs::path(images[i].relative).replace_extension();
        const std::uint64_t before = size_of(images[i].path);
        // The size after conversion is that of both WebP files together. No source is kept for
        // this site, so nothing else counts toward it.
        const std::uint64_t after =
            size_of(out / (stem.string() + ".webp")) + size_of(out / (stem.string() + "-1x.webp"));
        stats.source_size += before;
        stats.new_size += after;
        expected.push_back(fmt::format("image {}/3 {}", i + 1, images[i].relative));
        expected.push_back(fmt::format("log   [OK] {} ({} → {})\n", images[i].relative,
                                       size_text(before), size_text(after)));
    }
    expected.push_back("log [HTML] 正在增强 HTML...\n");
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string relative = fs::relative(pages[i], in).generic_string();
        // The progress event has the page's full path, while the log line after it has the path
        // relative to the site.
        expected.push_back(fmt::format("html {}/3 {}", i + 1, pages[i].string()));
        // Only index.html reports gains in this site; the other two pages are logged with zeros.
        expected.push_back(relative == "index.html"
                               ? "log   [OK] index.html (alt+1 SEO+73)\n"
                               : fmt::format("log   [OK] {} (alt+0 SEO+0)\n", relative));
    }
    // The line break in front belongs to the same log call, so it is part of this event and not an
    // event of its own.
    expected.push_back("log \n[SEO] ====== 增强详情 ======\n");
    expected.push_back("log [SEO] ✓ 补充 alt: 1 个 (+5)\n");
    for (const auto& message : home_page_items) {
        expected.push_back(fmt::format("log [SEO] {}\n", message));
    }
    for (std::string_view line :
         {"[SEO] ======================\n\n", "[资源] 正在复制静态资源文件...\n",
          "[资源] 已复制 4 个静态资源文件\n", "[站点地图] 生成 sitemap.xml...\n",
          "[站点地图] sitemap.xml 已生成 (+12 SEO)\n", "[站点地图] 生成 robots.txt...\n",
          "[站点地图] robots.txt 已生成 (+8 SEO)\n"}) {
        expected.push_back("log " + std::string(line));
    }
    expected.push_back("done");
    expected.push_back("result");
    // Compares order as well as content. "done" comes before "result", which is the last event of
    // a run.
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(sink.stats(), stats);
    EXPECT_EQ(sink.final_result->record_input_dir, in.string());

    // Pages point at the WebP files in their own form; the small logo is inlined instead.
    const std::string home = read_file(out / "index.html");
    // The added attributes follow the ones the tag already had, and the alt text "photo" matches
    // the image's file name without its extension. The widths 600w and 1200w are those of the two
    // files checked above.
    EXPECT_NE(home.find("<img src=\"img/photo.webp\" alt=\"photo\" loading=\"lazy\" "
                        "srcset=\"img/photo-1x.webp 600w, img/photo.webp 1200w\" "
                        "sizes=\"(max-width: 1200px) 100vw, 1200px\">"),
              std::string::npos);
    // The inlined data is the PNG itself and not its WebP version. The blog page gets the same
    // from its rooted reference.
    EXPECT_NE(home.find("<img src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(home.find("<link rel=\"canonical\" href=\"https://shop.example/\">"),
              std::string::npos);
    const std::string post = read_file(out / "blog" / "post.html");
    EXPECT_NE(post.find("src=\"../img/photo.webp\""), std::string::npos);
    EXPECT_NE(post.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(read_file(out / "old.htm").find("src=\"img/pic.webp\""), std::string::npos);

    const std::string sitemap = read_file(out / "sitemap.xml");
    // The home page is listed under the bare site address, without index.html, just as its
    // canonical link names it.
    for (auto loc : {"https://shop.example/</loc>", "https://shop.example/old.htm</loc>",
                     "https://shop.example/blog/post.html</loc>"}) {
        EXPECT_NE(sitemap.find(loc), std::string::npos) << loc;
    }
    EXPECT_EQ(sitemap.find("about.HTML"), std::string::npos);
    EXPECT_EQ(read_file(out / "robots.txt"),
              "User-agent: *\nAllow: /\nSitemap: https://shop.example/sitemap.xml\n");
}

// A missing input folder is treated as an empty site and not as an error. The score of 20 is again
// 12 for the sitemap and 8 for robots.txt, and the statistics not listed keep their defaults.
TEST(Optimizer, MissingInputFolderStillWritesSitemapAndRobots) {
    TempDir dir;
    const RecordingSink sink = optimize_recorded(job_for(dir / "nothing", dir / "out"));
    EXPECT_EQ(sink.stats(), (OptimizeStats{0, 0, 0, 0, 20, 0, 0, 0}));
    EXPECT_EQ(tree_of(dir / "out"), (std::set<std::string>{"robots.txt", "sitemap.xml"}));
    EXPECT_NE(read_file(dir / "out" / "robots.txt").find("https://www.example.com/sitemap.xml"),
              std::string::npos);
    // Counts from the end: index 0 is the closing "result", index 1 the event before it.
    EXPECT_EQ(sink.events.rbegin()[1], "done");
}

TEST(Optimizer, EnhancementOffStillInlinesRewritesAndWritesPages) {
    TempDir dir;
    write_fixture_site(dir / "in");
    OptimizeJob job = job_for(dir / "in", dir / "out");
    job.seo_enhancement = false;
    const RecordingSink sink = optimize_recorded(job);
    // With enhancement off the pages add no points, which leaves the 12 and 8 of sitemap.xml and
    // robots.txt.
    EXPECT_EQ(sink.stats().seo_score, 20u);
    EXPECT_EQ(sink.stats().alts_added, 0u);
    const std::string log = sink.log_text();
    EXPECT_NE(log.find("  [OK] index.html (alt+0 SEO+0)\n"), std::string::npos);
    // The heading and the closing rule of the details are still logged, with nothing between them.
    EXPECT_NE(log.find("\n[SEO] ====== 增强详情 ======\n[SEO] ======================\n\n"),
              std::string::npos);
    const std::string home = read_file(dir / "out" / "index.html");
    // Here srcset follows src directly: no alt and no loading attribute were put in between.
    // Pointing at WebP files and inlining do not depend on the enhancement switch.
    EXPECT_NE(home.find("<img src=\"img/photo.webp\" srcset="), std::string::npos);
    EXPECT_NE(home.find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(home.find("og:title"), std::string::npos);
}

// A folder cannot be created below a regular file, so the run fails before its first log line. The
// input folder is missing as well, but that alone is no error, as the test with the missing input
// folder shows.
TEST(Optimizer, AbortedRunReportsTheErrorWithoutDone) {
    TempDir dir;
    write_file(dir / "blocker", "a file where the output folder should go");
    const RecordingSink sink = optimize_recorded(job_for(dir / "in", dir / "blocker" / "out"));
    // Fatal, because error() may be read only from a failed outcome.
    ASSERT_FALSE(sink.final_result->outcome);
    EXPECT_EQ(sink.final_result->outcome.error().kind(), AppError::Kind::Io);
    // A failed run still delivers its result, so a listener can rely on "result" to learn that the
    // run is over, while "done" stands for success alone.
    EXPECT_EQ(sink.events, std::vector<std::string>{"result"});
}

TEST(Optimizer, OutputFolderEqualToTheSiteIsRefused) {
    TempDir dir;
    write_file(dir / "in" / "index.html", "<title>x</title>");
    // The "." at the end makes the two paths differ as text, so comparing the strings would not be
    // enough to see that they name one folder.
    const RecordingSink sink = optimize_recorded(job_for(dir / "in", dir / "in" / "."));
    ASSERT_FALSE(sink.final_result->outcome);
    EXPECT_EQ(sink.final_result->outcome.error().to_string(),
              "配置错误: 输出目录不能与输入目录相同，请选择其他输出目录");
    // The refusal has to come before anything is written, as the run would otherwise overwrite its
    // own source page.
    EXPECT_EQ(read_file(dir / "in" / "index.html"), "<title>x</title>");
}

// A run overwrites the files it produces but does not empty the output folder first, so files put
// there by hand survive.
TEST(Optimizer, SecondRunReplacesItsFilesAndKeepsOthers) {
    TempDir dir;
    write_file(dir / "in" / "index.html", "<title>one</title>");
    optimize_recorded(job_for(dir / "in", dir / "out"));
    write_file(dir / "out" / "extra.txt", "kept");
    write_file(dir / "in" / "index.html", "<title>two</title>");
    optimize_recorded(job_for(dir / "in", dir / "out"));
    EXPECT_EQ(read_file(dir / "out" / "extra.txt"), "kept");
    EXPECT_EQ(html_processor::extract_title(read_file(dir / "out" / "index.html")), "two");
}

// --- Sites as they come: legacy pages, nested output, hidden files, unusual names ----------

TEST(OptimizerFaults, PageInALegacyEncodingIsCopiedUnchanged) {
    TempDir dir;
    // Not valid UTF-8: the byte D6 opens a two-byte sequence, and D0 after it is no continuation
    // byte.
    const std::string gbk_page = "<title>\xd6\xd0\xce\xc4</title>";
    write_file(dir / "in" / "news" / "old.html", gbk_page);
    const RecordingSink sink = optimize_recorded(job_for(dir / "in", dir / "out"));
    EXPECT_EQ(read_file(dir / "out" / "news" / "old.html"), gbk_page);
    // The log line names the page by its full path and goes on with a reason, whose wording the
    // test leaves open.
    EXPECT_NE(sink.log_text().find(
                  fmt::format("  [跳过] {}: ", (dir / "in" / "news" / "old.html").string())),
              std::string::npos);
    // A skipped page is still published, so it keeps its sitemap entry while being counted as
    // skipped.
    EXPECT_NE(read_file(dir / "out" / "sitemap.xml").find("/news/old.html"), std::string::npos);
    EXPECT_EQ(sink.stats().items_skipped, 1u);
}

// The second run finds the first one's output inside its input. Walking it would raise the counts,
// to 6 pages instead of 3 for example, and nest an optimized folder in the output, so equal
// statistics prove that the folder was left out.
TEST(OptimizerFaults, OutputFolderInsideTheSiteIsNotWalked) {
    TempDir dir;
    write_fixture_site(dir / "site");
    const fs::path out = dir / "site" / "optimized";
    const RecordingSink first = optimize_recorded(job_for(dir / "site", out));
    const RecordingSink second = optimize_recorded(job_for(dir / "site", out));
    EXPECT_EQ(second.stats(), first.stats());
    EXPECT_EQ(first.stats().pages_found, 3u);
    EXPECT_FALSE(fs::exists(out / "optimized"));
}

// The output folder is what gets uploaded: a site's .env with its password, editor folders
// and version control stay home; the web server's own .well-known and .htaccess go along.
TEST(OptimizerFaults, HiddenFilesAndVersionControlStayOutOfTheOutput) {
    TempDir dir;
    write_fixture_site(dir / "in");
    write_file(dir / "in" / ".env", "DB_PASSWORD=secret\n");
    write_file(dir / "in" / ".hidden" / "notes.txt", "x");
    write_file(dir / "in" / ".hidden" / "draft.html", "<title>draft</title>");
    write_test_image(dir / "in" / ".hidden" / "shot.png", 8, 8);
    write_file(dir / "in" / "css" / ".DS_Store", "x");
    write_file(dir / "in" / "docs" / ".svn" / "entries", "x");
    write_file(dir / "in" / ".hg" / "store" / "page.html", "<title>x</title>");
    const RecordingSink sink = optimize_recorded(job_for(dir / "in", dir / "out"));
    // Folder names are enough here: a folder that does not exist cannot hold any of its files.
    for (const char* left_out :
         {".env", ".hidden", "css/.DS_Store", ".git", "docs/.svn", ".hg", ".hidden.webp"}) {
        EXPECT_FALSE(fs::exists(dir / "out" / left_out)) << left_out;
    }
    EXPECT_TRUE(fs::exists(dir / "out" / ".htaccess"));
    EXPECT_TRUE(fs::exists(dir / "out" / ".well-known" / "security.txt"));
    // The counts stay those of the fixture. The pages in .hidden and .hg and the image in .hidden
    // are neither processed nor counted as found.
    EXPECT_EQ(sink.stats().pages_found, 3u);
    EXPECT_EQ(sink.stats().images_found, 3u);
    // .env, the three files of .hidden and .DS_Store; version control is not counted.
    EXPECT_NE(
        sink.log_text().find("[资源] 已复制 4 个静态资源文件\n[资源] 跳过 5 个隐藏文件，不发布\n"),
        std::string::npos);
    // The log may give the number of hidden files but must not show what is in them.
    EXPECT_EQ(sink.log_text().find("DB_PASSWORD"), std::string::npos);
}

TEST(OptimizerFaults, SiteRobotsFileKeepsItsRulesAndStillScores) {
    TempDir dir;
    write_file(dir / "in" / "robots.txt", "User-agent: *\nDisallow: /private/\n");
    const RecordingSink sink = optimize_recorded(job_for(dir / "in", dir / "out"));
    // The site's own rules stay as they are and one Sitemap line is added after them. The score is
    // the same 12 plus 8 as for a robots.txt written from scratch.
    EXPECT_EQ(read_file(dir / "out" / "robots.txt"),
              "User-agent: *\nDisallow: /private/\n"
              "Sitemap: https://www.example.com/sitemap.xml\n");
    EXPECT_EQ(sink.stats().seo_score, 20u);
}

// Names and references that real sites hold: every reference that reached a file still does,
// written as a browser reads it, and every address is a valid URL. The output folder lies
// inside the site, with an earlier run's files in it.
TEST(OptimizerFaults, SiteWithUnusualNamesKeepsEveryReferenceWorking) {
    TempDir dir;
    const fs::path in = dir / "site";
    const fs::path out = in / "site_optimized";
    write_test_image(in / "img" / "photo.jpg", 1200, 800);
    write_test_image(in / "img" / "banner.jpg", 300, 120);
    write_file(in / "css" / "site.css", "header { background: url(../img/banner.jpg); }\n");
    write_file(in / "index.html",
               "<html><head><title>Home</title>"
               "<meta property=\"og:image\" content=\"https://shop.example/img/photo.jpg\">"
               "<link rel=\"stylesheet\" href=\"css/site.css\"></head><body>"
               "<img src=\"img/photo.jpg\" alt=\"p\" />"
               "<img src=\"./a:b.png\" alt=\"c\"><img src=\"x%5Cy.png\" alt=\"b\">"
               "<a href=\"img/photo.jpg\">full size</a></body></html>");
    // These two names need a file system on which a colon and a backslash are ordinary characters.
    // Windows would take the backslash as a folder separator.
    write_test_image(in / "a:b.png", 300, 200);
    write_test_image(in / "x\\y.png", 300, 200);
    write_test_image(in / "blog%41" / "pic.png", 300, 200);
    // A decoy of another size. If the folder name blog%41 were decoded as URL text, the post's
    // pic.png would lead to this 30x20 image, and the size check on blog%41/pic.webp expects
    // 300x200.
    write_test_image(in / "blogA" / "pic.png", 30, 20);
    write_file(in / "blog%41" / "post.html",
               "<html><head><title>Post</title></head><body><img src=\"pic.png\" alt=\"x\">"
               "</body></html>");
    write_file(in / "my page.html", "<html><head><title>Mine</title></head><body></body></html>");
    write_file(in / "关于.html", "<html><head><title>About</title></head><body></body></html>");

    OptimizeJob job = job_for(in, out);
    job.site_url = "https://shop.example";
    // Fills the output folder inside the site; the checks below look at the second run only.
    optimize_recorded(job);
    const RecordingSink sink = optimize_recorded(job);

    const std::string home = read_file(out / "index.html");
    // Width descriptors and the image's own width; attributes before the closing "/".
    EXPECT_NE(home.find("<img src=\"img/photo.webp\" alt=\"p\" loading=\"lazy\" "
                        "srcset=\"img/photo-1x.webp 600w, img/photo.webp 1200w\" "
                        "sizes=\"(max-width: 1200px) 100vw, 1200px\" />"),
              std::string::npos)
        << home;
    // A first segment with ":" is not read as a scheme; a backslash in a name stays encoded.
    EXPECT_NE(home.find("src=\"./a:b.webp\""), std::string::npos) << home;
    EXPECT_NE(home.find("src=\"x%5Cy.webp\""), std::string::npos) << home;
    EXPECT_EQ(webp_size(out / "a:b.webp"), (WebpSize{300, 200}));
    EXPECT_EQ(webp_size(out / "x\\y.webp"), (WebpSize{300, 200}));
    // The social card, the style sheet's background and the link still find their sources.
    EXPECT_EQ(read_file(out / "img" / "photo.jpg"), read_file(in / "img" / "photo.jpg"));
    EXPECT_EQ(read_file(out / "img" / "banner.jpg"), read_file(in / "img" / "banner.jpg"));
    // A page's own folder name is not URL text: blog%41 is not blogA.
    EXPECT_NE(read_file(out / "blog%41" / "post.html").find("<img src=\"pic.webp\""),
              std::string::npos);
    EXPECT_EQ(webp_size(out / "blog%41" / "pic.webp"), (WebpSize{300, 200}));

    const std::string sitemap = read_file(out / "sitemap.xml");
    // Names on disk become URL text here: a space turns into %20, each UTF-8 byte of the Chinese
    // name is escaped, and the "%" of blog%41 becomes %25, which gives blog%2541. Without that
    // last step a browser would ask for blogA.
    for (const char* loc : {"<loc>https://shop.example/my%20page.html</loc>",
                            "<loc>https://shop.example/%E5%85%B3%E4%BA%8E.html</loc>",
                            "<loc>https://shop.example/blog%2541/post.html</loc>"}) {
        EXPECT_NE(sitemap.find(loc), std::string::npos) << loc << "\n" << sitemap;
    }
    EXPECT_NE(read_file(out / "my page.html")
                  .find("<link rel=\"canonical\" href=\"https://shop.example/my%20page.html\">"),
              std::string::npos);

    // Processed: the site's files the run wrote, not the scan's count of a folder that also
    // holds the earlier output. 4 pages, 6 images, 1 style sheet.
    EXPECT_EQ(sink.stats().items_processed, 11u);
    EXPECT_EQ(sink.stats().items_skipped, 0u);
}

// Publishing every source beside its WebP file doubled the upload. A source goes along only
// when a file of the output still names it, in any form a browser would request it by.
TEST(OptimizerFaults, SourcesArePublishedOnlyWhereTheOutputStillNamesThem) {
    TempDir dir;
    const fs::path in = dir / "site";
    const fs::path out = dir / "out";
    for (const char* name : {"img/bg.jpg", "img/photo.jpg", "img/a.png", "img/my pic.png",
                             "img/card.png", "img/plain.png"}) {
        write_test_image(in / name, 300, 200);
    }
    write_file(in / "css" / "site.css", "header { background: url('../img/bg.jpg'); }\n");
    // A rooted and percent-encoded reference: it has to be decoded to match the file name "my
    // pic.png".
    write_file(in / "site.webmanifest", R"({"icons": [{"src": "/img/my%20pic.png"}]})");
    // Only a longer name ends in "a.png"; a page links the card for download.
    write_file(in / "js" / "app.js", "const spare = 'img/banana.png';\n");
    write_file(in / "index.html",
               "<html><head><title>Home</title><link rel=\"stylesheet\" href=\"css/site.css\">"
               "</head><body><img src=\"img/photo.jpg\" alt=\"p\"><img src=\"img/a.png\" alt=\"a\">"
               "<img src=\"img/plain.png\" alt=\"x\"><a href=\"img/card.png\">card</a>"
               "</body></html>");
    const RecordingSink sink = optimize_recorded(job_for(in, out));
    // Fatal, since after a failed run every check below would only repeat the same failure.
    ASSERT_TRUE(sink.final_result->outcome);

    for (const char* kept : {"img/bg.jpg", "img/my pic.png", "img/card.png"}) {
        EXPECT_EQ(read_file(out / kept), read_file(in / kept)) << kept;
    }
    // These three were named by <img> tags alone, and those now point at the WebP files, so
    // nothing in the output asks for the sources any more.
    for (const char* left_out : {"img/photo.jpg", "img/a.png", "img/plain.png"}) {
        EXPECT_FALSE(fs::exists(out / left_out)) << left_out;
    }
    EXPECT_EQ(sink.stats().sources_kept, 3u);
    // One source per kind: bg.jpg by the style sheet, card.png by the page's link and "my pic.png"
    // by the manifest. The log line below leaves out share tags, whose count is zero.
    EXPECT_EQ(sink.stats().kept_named_by,
              (KeptSourceNamers{.style_sheets = 1, .pages = 1, .share_tags = 0, .other_files = 1}));
    EXPECT_NE(sink.log_text().find("[图片] 保留 3 张原图，输出中仍有引用：CSS 引用 1 张，"
                                   "页面引用 1 张，其他文件（脚本、清单等）引用 1 张\n"),
              std::string::npos)
        << sink.log_text();
    // The size after counts what the output holds for the images: WebP files and sources.
    std::uint64_t image_bytes = 0;
    // All images of this site lie directly in img, so every file there is either a WebP file or a
    // kept source. A sub-folder in it would break this plain sum.
    for (const auto& entry : fs::recursive_directory_iterator(out / "img")) {
        image_bytes += entry.file_size();
    }
    EXPECT_EQ(sink.stats().new_size, image_bytes);

    // Every reference of the output reaches a file.
    const RE2 reference(R"re((?:src|href)="([^"]+)"|url\('([^']+)'\)|"src": "/([^"]+)")re");
    // Each file is paired with the folder its relative references start from; for the style sheet
    // that is css, not the site root.
    const std::pair<fs::path, fs::path> files_and_folders[] = {
        {out / "index.html", out},
        {out / "css" / "site.css", out / "css"},
        {out / "site.webmanifest", out}};
    for (const auto& [file, folder] : files_and_folders) {
        const std::string text = read_file(file);
        // Only a view into text, which therefore has to outlive the loop. FindAndConsume moves it
        // past each match, and that is what ends the loop.
        re2::StringPiece rest(text);
        std::string a, b, c;
        while (RE2::FindAndConsume(&rest, reference, &a, &b, &c)) {
            // Just one group takes part in a match and the others come back empty, so joining the
            // three gives the one that matched.
            std::string target = a + b + c;
            // Decodes the first %20 only, which is enough for "my%20pic.png"; a fixture name with
            // two spaces or another escape would need more.
            if (const auto space = target.find("%20"); space != std::string::npos) {
                target.replace(space, 3, " ");
            }
            // A filled third group means a rooted reference from the manifest, which starts at the
            // site root and not at the file's folder.
            const fs::path base = c.empty() ? folder : out;
            EXPECT_TRUE(fs::exists(base / target)) << target << " in " << file;
        }
    }
}

// A generated blog names each post's photo in its share tags: the photo's source goes out
// beside its WebP file, and the run says that it is the share tags that keep it.
TEST(OptimizerFaults, SourcesKeptForShareTagsAreToldApartFromThoseAPageShows) {
    TempDir dir;
    const fs::path in = dir / "site";
    const fs::path out = dir / "out";
    for (const char* name : {"img/a.jpg", "img/b.jpg", "img/c.jpg", "img/d.jpg"}) {
        write_test_image(in / name, 300, 200);
    }
    // a and b only in share tags (b under both names and in upper case), c also in an
    // inline style the run leaves alone, d only in an <img> that now points at its WebP.
    write_file(in / "post.html",
               "<html><head><title>Post</title>"
               "<meta property=\"og:image\" content=\"https://blog.example/img/a.jpg\">\n"
               "<META NAME=\"twitter:image\" CONTENT=\"/img/b.jpg\">"
               "<meta property=\"og:image:url\" content=\"/img/b.jpg\">"
               "<meta property=\"og:image\" content=\"/img/c.jpg\"></head><body>"
               "<img src=\"img/d.jpg\" alt=\"d\"><div style=\"background:url(img/c.jpg)\">"
               "</div><p>og:image a.jpg is only text here</p></body></html>");
    // The og:image of a.jpg names a host that is not this run's site address, and the source is
    // still kept for it.
    const RecordingSink sink = optimize_recorded(job_for(in, out));
    ASSERT_TRUE(sink.final_result->outcome);

    for (const char* kept : {"img/a.jpg", "img/b.jpg", "img/c.jpg"}) {
        EXPECT_TRUE(fs::exists(out / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(out / "img/d.jpg"));
    EXPECT_EQ(sink.stats().sources_kept, 3u);
    // A source counts once for each kind of file or tag that names it, so the kinds can add up to
    // more than the 3 sources kept: c.jpg is in both groups. Two tags naming b.jpg still count it
    // once, which leaves 3 for the share tags.
    EXPECT_EQ(sink.stats().kept_named_by,
              (KeptSourceNamers{.style_sheets = 0, .pages = 2, .share_tags = 3, .other_files = 0}));
    EXPECT_NE(sink.log_text().find("[图片] 保留 3 张原图，输出中仍有引用：页面引用 2 张，"
                                   "分享标签 og:image/twitter:image 引用 3 张\n"),
              std::string::npos)
        << sink.log_text();
}

TEST(OptimizerFaults, FaviconLinkOnlyWhenTheSiteHasOneAtItsRoot) {
    TempDir dir;
    const std::string page = "<html><head><title>Guide</title></head><body></body></html>";
    write_file(dir / "bare" / "docs" / "guide" / "page.html", page);
    write_file(dir / "iconic" / "docs" / "guide" / "page.html", page);
    // The length is given because the content starts with a zero byte; built from the literal
    // alone, the string would be empty.
    write_file(dir / "iconic" / "favicon.ico", std::string("\0\0\1\0", 4));
    // A favicon.ico in a sub-folder only is no favicon of the site.
    write_file(dir / "nested" / "docs" / "guide" / "page.html", page);
    write_file(dir / "nested" / "docs" / "favicon.ico", std::string("\0\0\1\0", 4));

    // What a site without a favicon.ico at its root gets; its score.
    const auto without_favicon = [&](const std::string& site) {
        SCOPED_TRACE(site);
        const RecordingSink sink = optimize_recorded(job_for(dir / site, dir / (site + "_out")));
        EXPECT_EQ(read_file(dir / (site + "_out") / "docs" / "guide" / "page.html").find("favicon"),
                  std::string::npos);
        EXPECT_NE(sink.log_text().find("[SEO] • 站点根目录没有 favicon.ico，未补充 favicon 链接\n"),
                  std::string::npos);
        return sink.stats().seo_score;
    };
    const auto bare_score = without_favicon("bare");
    // Equal scores show that a favicon.ico in a sub-folder earns nothing.
    EXPECT_EQ(without_favicon("nested"), bare_score);

    const RecordingSink iconic = optimize_recorded(job_for(dir / "iconic", dir / "iconic_out"));
    const fs::path written = dir / "iconic_out" / "docs" / "guide" / "page.html";
    // The page lies two folders deep, in docs/guide, so its link has to climb two levels to reach
    // the root.
    EXPECT_NE(read_file(written).find("href=\"../../favicon.ico\""), std::string::npos);
    EXPECT_TRUE(fs::exists(written.parent_path() / "../../favicon.ico"));
    EXPECT_NE(iconic.log_text().find("[SEO] ✓ 补充 favicon 链接 (+3)\n"), std::string::npos);
    // The two sites differ only in the root favicon.ico, so the whole difference is the +3 named
    // in the log line.
    EXPECT_EQ(iconic.stats().seo_score, bare_score + 3);
}
