// What a hostile or broken site folder must not do to a run: publish files from outside the
// site, exhaust memory, pass off broken images as converted, mix up reasons or forge log lines.
#include "optimizer/image_stage.h"
#include "optimizer/optimizer.h"
#include "optimizer/site_files.h"

#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

using namespace app;
namespace fs = std::filesystem;

namespace {

// Lists files by their path below root with forward slashes. Folders are left out, so an expected
// set names files alone.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.insert(fs::relative(entry.path(), root).generic_string());
        }
    }
    return files;
}

// The lines of the log that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& log, const std::string& prefix) {
    // An empty prefix matches each line, which the parallel test uses to split a whole log.
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < log.size()) {
        // Without a final line feed, find gives npos; the clamp to the log's size still yields the
        // last line, and the step past it then ends the loop.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
        at = end + 1;
    }
    return found;
}

// The CRC-32 that PNG chunks carry, computed bit by bit. A wrong checksum could get a test image
// refused for that reason instead of for its size.
std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xffffffff;
    for (const char c : bytes) {
        // The cast drops the sign: a char holding 0x89 could otherwise widen to 0xffffff89 and
        // disturb the upper 24 bits.
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // Subtracting the low bit from zero gives all ones when it is set and zero when it is
            // not, so the polynomial is mixed in without a branch.
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

// PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// therefore has length 0 but still a checksum.
std::string png_chunk(std::string_view type, std::string_view data) {
    const std::string typed = std::string(type) + std::string(data);
    return big_endian(static_cast<std::uint32_t>(data.size())) + typed +
           big_endian(crc32_of(typed));
}

// A PNG of a few hundred bytes whose header claims width × height RGB pixels.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // The 13 header bytes are width, height, 8 bits per channel, colour type 2 for RGB, and three
    // zeros. The zeros need an explicit length, or the string would end at the first one.
    const std::string header =
        big_endian(width) + big_endian(height) + "\x08\x02" + std::string("\0\0\0", 3);
    // A compressed stream that unpacks to nothing, so the file stays tiny whatever size its header
    // claims. It holds NUL bytes, hence the explicit length.
    const std::string empty_stream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", empty_stream) + png_chunk("IEND", "");
}

} // namespace

TEST(HostileSite, LinksLeadingOutOfTheSitePublishNothing) {
    TempDir dir;
    const fs::path in = dir / "site";
    write_file(in / "index.html", "<title>Home</title>");
    write_file(in / "own.txt", "the site's own file");
    write_file(dir / "private" / "secret.txt", "outside the site");
    write_file(dir / "private" / "leak.html", "<title>not ours</title>");
    write_test_image(dir / "private" / "photo.png", 8, 8);
    write_file(dir / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
    fs::create_symlink(dir / "private" / "secret.txt", in / "hosts.txt");
    // A linked folder is refused as a whole: it adds one skipped item, and the page and photo
    // behind it are never counted as found.
    fs::create_symlink(dir / "private", in / "shared");
    // The picture extension must not send the link to the image stage, where its target would be
    // opened.
    fs::create_symlink(dir / "passwd", in / "passwd.png");
    fs::create_symlink(in / "own.txt", in / "alias.txt"); // inside: published as usual

    const RecordingSink sink = optimize_recorded(job_for(in, dir / "out"));
    ASSERT_TRUE(sink.final_result->outcome) << sink.final_result->outcome.error().to_string();
    // robots.txt and sitemap.xml are written by the run itself; the other three come from the
    // site.
    EXPECT_EQ(tree_of(dir / "out"), (std::set<std::string>{"alias.txt", "index.html", "own.txt",
                                                           "robots.txt", "sitemap.xml"}));
    const std::string log = sink.log_text();
    for (const std::string name : {"hosts.txt", "shared", "passwd.png"}) {
        // Comparing the whole list requires exactly one line per link with exactly this reason.
        EXPECT_EQ(lines_starting(log, "  [跳过] " + name),
                  std::vector<std::string>{"  [跳过] " + name + ": 链接指向站点目录之外"})
            << log;
    }
    EXPECT_EQ(sink.stats().items_skipped, 3u);
    EXPECT_EQ(sink.stats().pages_found, 1u);
    EXPECT_EQ(sink.stats().images_found, 0u);
}

TEST(HostileSite, AnImageClaimingAHugePictureIsSkippedBeforeDecoding) {
    TempDir dir;
    // The three sizes probe different shapes: 900 million pixels, a strip of only 163,840 pixels
    // with one very long side, and 108 million pixels with both sides shorter than that strip.
    write_file(dir / "site" / "bomb.png", png_claiming(30000, 30000));
    write_file(dir / "site" / "wide.png", png_claiming(16384, 10));
    write_file(dir / "site" / "many.png", png_claiming(12000, 9000));
    const RecordingSink sink = optimize_recorded(job_for(dir / "site", dir / "out"));
    const std::string log = sink.log_text();
    EXPECT_TRUE(log.contains("  [跳过] bomb.png: 图片处理错误: 图片尺寸过大 (30000×30000)\n"))
        << log;
    EXPECT_TRUE(log.contains("  [跳过] wide.png: 图片处理错误: 图片尺寸过大 (16384×10)\n"));
    EXPECT_TRUE(log.contains("  [跳过] many.png: 图片处理错误: 图片尺寸过大 (12000×9000)\n"));
    // The skip path publishes the source as it is.
    EXPECT_EQ(read_file(dir / "out" / "bomb.png"), png_claiming(30000, 30000));
    EXPECT_EQ(sink.stats().images_converted, 0u);
}

// The user reads a plain reason; the image library's own words go to the program's log.
TEST(HostileSite, TruncatedImagesAreSkippedWithAPlainReasonAndTheLibrarysWordsInTheLog) {
    TempDir dir;
    const fs::path in = dir / "site";
    for (const std::string name : {"cut.jpg", "cut.png"}) {
        write_test_image(in / name, 300, 200);
        const std::string whole = read_file(in / name);
        // Keeps the first two thirds of the bytes, so the file starts as a proper image and breaks
        // off inside its data.
        write_file(in / name, whole.substr(0, whole.size() * 2 / 3));
    }
    // Has to be in place before the run, since it collects the program's log; the lines shown to
    // the user arrive in the sink instead.
    const LogCapture program_log;
    const RecordingSink sink = optimize_recorded(job_for(in, dir / "out"));
    const std::string log = sink.log_text();
    for (const std::string name : {"cut.jpg", "cut.png"}) {
        // An exact match, so library wording appended to the user's line would fail here.
        EXPECT_EQ(
            lines_starting(log, "  [跳过] " + name),
            std::vector<std::string>{"  [跳过] " + name + ": 图片处理错误: 图片文件不完整或已损坏"})
            << log;
        EXPECT_TRUE(lines_starting(log, "  [OK] " + name).empty()) << log;
        // No converted file may remain, not even a partial one, or it would pass for a finished
        // image.
        EXPECT_FALSE(fs::exists(dir / "out" / (fs::path(name).stem().string() + ".webp")));
        // Pages keep naming it: the source goes out as it is.
        EXPECT_EQ(read_file(dir / "out" / name), read_file(in / name));
    }
    EXPECT_TRUE(program_log.contains("[WARN] [图片] 无法解码 cut.jpg: VipsJpeg: Premature end of"))
        << program_log.text();
    EXPECT_TRUE(program_log.contains("[WARN] [图片] 无法解码 cut.png: ")) << program_log.text();
    EXPECT_EQ(sink.stats().images_converted, 0u);
    EXPECT_EQ(sink.stats().items_skipped, 2u);
}

// libvips keeps one error buffer for the whole process; images failing side by side must
// still each log the library's own reason, whole and on one line.
TEST(HostileSite, ImagesFailingInParallelEachLogTheirOwnReason) {
    TempDir dir;
    const fs::path in = dir / "site";
    std::vector<ImageEntry> images;
    // Makes eight of each kind, by index modulo 3: 0 is a cut JPEG, 1 a cut PNG, and 2 plain text
    // named .png. Mixed kinds give different reasons, so a swapped one shows up.
    for (int index = 0; index < 24; ++index) {
        const std::string name =
            fmt::format("broken{:02}.{}", index, index % 3 == 0 ? "jpg" : "png");
        const fs::path path = in / name;
        if (index % 3 == 2) {
            write_file(path, "not a picture at all");
        } else {
            write_test_image(path, 200 + index, 150);
            const std::string whole = read_file(path);
            write_file(path, whole.substr(0, whole.size() / 2));
        }
        images.push_back({path, name});
    }
    // The library's reasons as the program's log holds them, without the time of day.
    const auto skip_lines = [&](unsigned workers, const std::vector<ImageEntry>& list) {
        // Fresh sink, counters and map for each call, so one run's lines do not leak into the next
        // comparison.
        RecordingSink sink;
        OptimizeStats stats;
        ImageMap map;
        const LogCapture program_log;
        run_image_stage(list, {.output_dir = dir / fmt::format("out{}", workers)}, sink, stats, map,
                        workers);
        std::vector<std::string> reasons;
        for (const std::string& line : lines_starting(program_log.text(), "")) {
            if (const auto at = line.find("[图片] 无法解码 "); at != std::string::npos) {
                // Cutting at the marker drops the time, so that runs made at different moments
                // compare equal.
                reasons.push_back(line.substr(at));
            }
        }
        // Each skip shown to the user must have its one matching line in the program's log.
        EXPECT_EQ(lines_starting(sink.log_text(), "  [跳过] ").size(), reasons.size());
        return reasons;
    };
    // Each image's reason when it fails on its own.
    std::vector<std::string> own;
    for (const ImageEntry& image : images) {
        // With one worker and one image nothing else can touch the shared error buffer, so this
        // line serves as the reference.
        const auto lines = skip_lines(1, {image});
        // Guards the access to lines[0] below.
        ASSERT_EQ(lines.size(), 1u);
        own.push_back(lines[0]);
    }
    for (int round = 0; round < 3; ++round) {
        // Compared as ordered lists: eight workers must log the same reasons in the same order as
        // the image list. Thread timing varies between runs, so several rounds give a mix-up more
        // chances to appear.
        EXPECT_EQ(skip_lines(8, images), own);
    }
}

TEST(HostileSite, ControlCharactersInNamesCannotForgeLogLines) {
    TempDir dir;
    const fs::path in = dir / "site";
    // Written raw, this name would break the line and leave "  [OK] fake.html" looking like an
    // entry of its own.
    write_file(in / "evil\n  [OK] fake.html", "<title>evil</title>");
    write_file(in / "x\r.png", "not a picture");
    const RecordingSink sink = optimize_recorded(job_for(in, dir / "out"));
    const std::string log = sink.log_text();
    EXPECT_TRUE(log.contains("  [OK] evil\\n  [OK] fake.html (alt+")) << log;
    EXPECT_TRUE(log.contains("  [跳过] x\\r.png: ")) << log;
    EXPECT_TRUE(lines_starting(log, "  [OK] fake.html").empty()) << log;
    EXPECT_FALSE(log.contains('\r'));
}

TEST(HostileSite, FileSystemErrorsNameTheirPath) {
    TempDir dir;
    write_file(dir / "blocker", "a file where the output folder should go");
    // The output's parent is a regular file, so creating the folder fails with "Not a directory".
    // The site folder is never made either, yet the error reported is the one about the output.
    const RecordingSink blocked = optimize_recorded(job_for(dir / "in", dir / "blocker" / "out"));
    ASSERT_FALSE(blocked.final_result->outcome);
    EXPECT_EQ(blocked.final_result->outcome.error().to_string(),
              fmt::format("IO 错误: {}: Not a directory (os error 20)",
                          (dir / "blocker" / "out").string()));

    // A static file that cannot be read ends the copy, naming the file.
    const fs::path in = dir / "site";
    write_file(in / "index.html", "<title>x</title>");
    // The target lies inside the site but does not exist, so this is a failed read and not a link
    // leading out, which would merely be skipped.
    fs::create_symlink(in / "gone.css", in / "style.css");
    const RecordingSink broken = optimize_recorded(job_for(in, dir / "out"));
    ASSERT_FALSE(broken.final_result->outcome);
    // A failed copy names both ends, source first, because either could be the cause; the system's
    // reason follows the colon.
    EXPECT_TRUE(broken.final_result->outcome.error().message().starts_with(
        (in / "style.css").string() + " → " + (dir / "out" / "style.css").string() + ": "))
        << broken.final_result->outcome.error().to_string();
}

// A page that cannot be read and one that cannot be written each count as skipped.
TEST(HostileSite, PagesThatCannotBeReadOrWrittenCountAsSkipped) {
    TempDir dir;
    const fs::path in = dir / "site";
    write_file(in / "index.html", "<title>x</title>");
    write_file(in / "blocked.html", "<title>y</title>");
    // For a page, a dangling link costs just that page, while for a static file it ends the run.
    fs::create_symlink(in / "nowhere.html", in / "unreadable.html");
    fs::create_directories(dir / "out" / "blocked.html"); // a folder where the page goes
    const RecordingSink sink = optimize_recorded(job_for(in, dir / "out"));
    // The run still succeeds although two of its three pages fail.
    ASSERT_TRUE(sink.final_result->outcome);
    const std::string log = sink.log_text();
    EXPECT_EQ(lines_starting(log, "  [跳过] " + (in / "unreadable.html").string()).size(), 1u)
        << log;
    // The tag tells the two apart: a page that cannot be read is logged as skipped, one that
    // cannot be written as failed. Both add to items_skipped, which makes 2.
    EXPECT_EQ(lines_starting(log, "  [失败] " + (in / "blocked.html").string()).size(), 1u) << log;
    EXPECT_EQ(sink.stats().items_skipped, 2u);
}
