/*
 * Checks the sitemap.xml and robots.txt written for a finished site folder. Each test fills a
 * temporary folder with pages, runs a generator with a base address and compares the written file
 * with the full expected text. The order in which a folder is walked is not fixed, so tests with
 * several pages accept more than one order. Error results, log lines and the clean-up of the base
 * address are covered as well.
 */
#include "optimizer/sitemap_generator.h"

#include "optimizer/site_address.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using sitemap_generator::generate_robots;
using sitemap_generator::generate_sitemap;

namespace {

// Builds the complete expected file. The addresses go in as given, so callers must pass them
// already percent-encoded and XML-escaped; an empty list leaves just the header and the closing
// tag.
std::string sitemap_with(const std::vector<std::string>& locs) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const auto& loc : locs) {
        text += "  <url>\n    <loc>" + loc +
                "</loc>\n    <changefreq>weekly</changefreq>\n    <priority>0.8</priority>\n"
                "  </url>\n";
    }
    return text + "</urlset>\n";
}

} // namespace

TEST(SitemapGenerator, ListsIndexPagesFirstAndEscapesAddresses) {
    TempDir out;
    write_file(out / "index.html", "");
    write_file(out / "blog" / "index.html", "");
    write_file(out / "a&b.html", "");
    // Not a page, so it must not be counted: four files give three entries.
    write_file(out / "style.css", "");
    LogCapture log;
    auto listed = generate_sitemap(out.path(), "https://shop.example");
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, 3u);
    const std::string text = read_file(out / "sitemap.xml");
    // The two index pages come first in walk order, so compare them as a set.
    const std::string root = "https://shop.example/";
    const std::string blog = "https://shop.example/blog/index.html";
    // The & of the file name turns into %26 in the path, which leaves nothing there for XML to
    // escape.
    const std::string other = "https://shop.example/a%26b.html";
    EXPECT_TRUE(text == sitemap_with({root, blog, other}) ||
                text == sitemap_with({blog, root, other}))
        << text;
    EXPECT_TRUE(log.contains("[INFO] sitemap.xml 已生成，包含 3 个页面"));
}

// File names become valid URL paths (every byte but the unreserved characters and "/"
// percent-encoded); what the typed address holds is escaped for XML.
TEST(SitemapGenerator, EncodesPathsAndEscapesTheAddressForXml) {
    TempDir out;
    // The .htm ending counts as a page too, and the name holds quotes and angle brackets that
    // would break the XML if written raw.
    write_file(out / "it's <new> \"q\".htm", "");
    write_file(out / "关于" / "line\nfeed.html", "");
    ASSERT_TRUE(generate_sitemap(out.path(), "https://shop.example?a=1&b=2"));
    const std::string text = read_file(out / "sitemap.xml");
    // The same character is treated in two ways depending on where it comes from: & in the given
    // address becomes &amp;, while special characters in the file name become percent codes. The ?
    // and = of the address stay as they are.
    const std::string quoted = "https://shop.example?a=1&amp;b=2/it%27s%20%3Cnew%3E%20%22q%22.htm";
    // Each UTF-8 byte is encoded by itself, so the two characters of the folder name become six
    // codes, and the line feed becomes %0A.
    const std::string chinese =
        "https://shop.example?a=1&amp;b=2/%E5%85%B3%E4%BA%8E/line%0Afeed.html";
    EXPECT_TRUE(text == sitemap_with({quoted, chinese}) || text == sitemap_with({chinese, quoted}))
        << text;
}

TEST(SitemapGenerator, EmptyFolderGivesAnEmptyUrlSet) {
    TempDir out;
    // The folder "new" does not exist beforehand; the call has to create it and still succeed with
    // a count of zero.
    ASSERT_EQ(generate_sitemap(out / "new", "https://shop.example").value(), 0u);
    EXPECT_EQ(read_file(out / "new" / "sitemap.xml"), sitemap_with({}));
}

TEST(SitemapGenerator, BaseAddressFallsBackAndLosesTrailingSlashes) {
    EXPECT_EQ(site_address::base_address(""), "https://www.example.com");
    // Both slashes go, not just the last one, so that adding "/sitemap.xml" later gives a single
    // slash.
    EXPECT_EQ(site_address::base_address("https://shop.example//"), "https://shop.example");
    EXPECT_EQ(site_address::base_address("https://shop.example"), "https://shop.example");
}

TEST(SitemapGenerator, WritesRobotsPointingToTheSitemap) {
    TempDir out;
    LogCapture log;
    ASSERT_TRUE(generate_robots(out.path(), "https://shop.example"));
    EXPECT_EQ(read_file(out / "robots.txt"),
              "User-agent: *\nAllow: /\nSitemap: https://shop.example/sitemap.xml\n");
    EXPECT_TRUE(log.contains("[INFO] robots.txt 已生成"));
}

TEST(SitemapGenerator, WriteFailuresAreErrors) {
    TempDir out;
    // A regular file stands where the output folder should be, so neither generator can create its
    // file beneath it.
    write_file(out / "file", "");
    EXPECT_FALSE(generate_robots(out / "file", "https://a.example"));
    EXPECT_FALSE(generate_sitemap(out / "file", "https://a.example"));
}

// --- A site's own robots.txt --------------------------------------------------------------

TEST(SitemapGeneratorFaults, SiteOwnRobotsKeepsItsRules) {
    struct Case {
        std::string site_file;
        std::string expected;
    };
    // The first row lacks a final newline, and one must be added or the Sitemap line would run
    // into the Disallow rule. The third already names a sitemap, indented, in lower case and with
    // a space before the colon; it still counts, so the file stays byte for byte the same.
    const Case cases[] = {
        {"User-agent: *\nDisallow: /admin/",
         "User-agent: *\nDisallow: /admin/\nSitemap: https://shop.example/sitemap.xml\n"},
        {"User-agent: *\nDisallow: /tmp/\n",
         "User-agent: *\nDisallow: /tmp/\nSitemap: https://shop.example/sitemap.xml\n"},
        {"User-agent: *\n  sitemap : https://old.example/map.xml\n",
         "User-agent: *\n  sitemap : https://old.example/map.xml\n"},
    };
    for (const auto& [site_file, expected] : cases) {
        TempDir out;
        write_file(out / "robots.txt", site_file);
        // Passing true makes the call keep the robots.txt already in the folder and add to it at
        // most the Sitemap line.
        ASSERT_TRUE(generate_robots(out.path(), "https://shop.example", true));
        EXPECT_EQ(read_file(out / "robots.txt"), expected);
    }
}
