/*
 * Checks the steps around a site upload that can run without a server: comparing a local file list
 * with a remote one, filtering the differences, judging remote paths and roots, and scanning a
 * local folder. The comparison tests build both lists by hand with local_file() and remote_file().
 * The scan tests write real files and links into a temporary folder, scan it, and read the outcome
 * from the returned entries and the captured log.
 */
#include "sync/sftp_uploader.h"
#include "sync/site_upload.h"
#include "sync/temporary_name.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using sftp_uploader::compare;
using sftp_uploader::filter_diff;

// FileEntry is filled in the order path, digest, size, while this helper takes the size before the
// digest; keep that in mind when adding rows.
FileEntry local_file(std::string path, std::uint64_t size, std::string hash) {
    return FileEntry{std::move(path), std::move(hash), size, 0};
}

// The digest is empty unless given, as for a server file of which nothing but the size is known.
FileEntry remote_file(std::string path, std::uint64_t size, std::string hash = {},
                      bool link = false) {
    return FileEntry{std::move(path), std::move(hash), size, 0, link};
}

// Puts the entries in path order, so that a test can compare what was found without depending on
// how compare() orders it.
std::vector<DiffEntry> sorted(std::vector<DiffEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DiffEntry& a, const DiffEntry& b) { return a.path < b.path; });
    return entries;
}

} // namespace

// The names state the case. grown.html differs in size, which is enough without a remote digest;
// edited.html has equal sizes but the digests cc and c0; unhashed.html has equal sizes and no
// remote digest, and counts as unchanged.
TEST(Compare, ListsAddedModifiedAndOnlyWithDeletionDeleted) {
    const std::vector<FileEntry> local = {
        local_file("same.html", 10, "aa"),     local_file("grown.html", 12, "bb"),
        local_file("edited.html", 10, "cc"),   local_file("new/page.html", 7, "dd"),
        local_file("unhashed.html", 10, "ee"),
    };
    const std::vector<FileEntry> remote = {
        remote_file("same.html", 10, "aa"),   remote_file("grown.html", 9),
        remote_file("edited.html", 10, "c0"), remote_file("unhashed.html", 10),
        remote_file("old.html", 4),           remote_file("link.html", 3, {}, true),
    };

    const DiffResult kept = compare(local, remote, false);
    EXPECT_EQ(sorted(kept.entries), (std::vector<DiffEntry>{
                                        {"edited.html", 10, 10, DiffKind::Modified},
                                        {"grown.html", 12, 9, DiffKind::Modified},
                                        {"new/page.html", 7, 0, DiffKind::Added},
                                    }));
    EXPECT_EQ(kept.added, 1u);
    EXPECT_EQ(kept.modified, 2u);
    EXPECT_EQ(kept.deleted, 0u);
    // Added and modified files both count with their local size: 12 + 10 + 7 = 29.
    EXPECT_EQ(kept.upload_bytes, 29u);

    // With deletion the server-only file follows the uploads; a link on the server never does.
    const DiffResult deleting = compare(local, remote, true);
    // Three uploads and old.html. A fifth entry would mean that link.html was listed for deletion.
    ASSERT_EQ(deleting.entries.size(), 4u);
    EXPECT_EQ(deleting.entries.back(), (DiffEntry{"old.html", 0, 4, DiffKind::Deleted}));
    EXPECT_EQ(deleting.deleted, 1u);
}

// Scans list folders in no particular order; the list reads by path, uploads before
// deletions, a path listed twice once (its first entry).
TEST(Compare, ListsByPathWithTheDeletionsAfterTheUploads) {
    const std::vector<FileEntry> local = {
        local_file("b.html", 1, "b"),       local_file("img/z.png", 2, "z"),
        local_file("a.html", 3, "a"),       local_file("img/a.png", 4, "a2"),
        local_file("a.html", 9, "a-again"), local_file("about/index.html", 5, "i"),
    };
    const std::vector<FileEntry> remote = {
        remote_file("zz-old.html", 6),
        remote_file("img/a.png", 1),
        remote_file("old/b.css", 7),
        remote_file("c-old.html", 8),
    };
    // a.html is listed locally with size 3 and again with size 9; the first one wins. It stands
    // before about/index.html because paths compare byte by byte and the dot sorts before b.
    const DiffResult result = compare(local, remote, true);
    EXPECT_EQ(result.entries, (std::vector<DiffEntry>{
                                  {"a.html", 3, 0, DiffKind::Added},
                                  {"about/index.html", 5, 0, DiffKind::Added},
                                  {"b.html", 1, 0, DiffKind::Added},
                                  {"img/a.png", 4, 1, DiffKind::Modified},
                                  {"img/z.png", 2, 0, DiffKind::Added},
                                  {"c-old.html", 0, 8, DiffKind::Deleted},
                                  {"old/b.css", 0, 7, DiffKind::Deleted},
                                  {"zz-old.html", 0, 6, DiffKind::Deleted},
                              }));
    EXPECT_EQ(result.added, 4u);
    // 3 + 5 + 1 + 4 + 2 = 15: the second a.html and the three deletions add nothing.
    EXPECT_EQ(result.upload_bytes, 15u);
}

// A deletion has to pass two switches, its own and the one for deleting on the server. The entries
// that pass keep the order in which they came in.
TEST(Compare, FilterPassesAKindOnlyWhenItsSwitchIsOn) {
    const std::vector<DiffEntry> entries = {{"a", 1, 0, DiffKind::Added},
                                            {"m", 1, 2, DiffKind::Modified},
                                            {"d", 0, 3, DiffKind::Deleted}};
    struct Case {
        bool added, modified, deleted, sync_delete;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {true, true, true, true, {"a", "m", "d"}},
        {true, true, true, false, {"a", "m"}}, // shown Deleted needs deletion on
        {false, true, false, true, {"m"}},
        {true, false, false, true, {"a"}},
        {false, false, true, true, {"d"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        for (const auto& entry :
             filter_diff(entries, c.added, c.modified, c.deleted, c.sync_delete)) {
            paths.push_back(entry.path);
        }
        EXPECT_EQ(paths, c.paths) << c.added << c.modified << c.deleted << c.sync_delete;
    }
}

// A scan that failed is treated like one that found no files, so the caller cannot tell the two
// apart from this result.
TEST(Compare, EntriesOrEmptyDropsAFailedScan) {
    EXPECT_TRUE(sftp_uploader::entries_or_empty(fail(AppError::sftp("x"))).empty());
    EXPECT_EQ(sftp_uploader::entries_or_empty(std::vector<FileEntry>{remote_file("a", 1)}).size(),
              1u);
}

// The path is judged part by part: a part that is exactly . or .. is refused, while "..hidden" and
// "dots..." are ordinary names. An empty part is refused too, which covers a leading slash, a
// doubled slash and the trailing one in "a/". A backslash does not separate parts.
TEST(RemotePaths, OnlyPlainRelativePathsMayBeWritten) {
    for (const char* sound : {"index.html", "a/b/c.html", "..hidden", "a/.well-known/x",
                              "dots.../x", "back\\slash.html"}) {
        EXPECT_TRUE(sftp_uploader::check_relative_path(sound)) << sound;
    }
    for (const char* unsound :
         {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "a/", ".", ".."}) {
        auto checked = sftp_uploader::check_relative_path(unsound);
        ASSERT_FALSE(checked) << unsound;
        EXPECT_EQ(checked.error().to_string(), std::string("SFTP 错误: 路径解析失败: ") + unsound);
    }
}

TEST(RemotePaths, JoinAndTemporaryNameStayInTheFolder) {
    EXPECT_EQ(sftp_uploader::remote_join("/var/www/html", "a/b.html"), "/var/www/html/a/b.html");
    EXPECT_EQ(sftp_uploader::remote_join("/var/www/html/", "a.html"), "/var/www/html/a.html");
    // The temporary name lies in the folder of its target, and two targets in one folder get
    // different names.
    const std::string temporary = sftp_uploader::temporary_path("/srv/site/a/page.html");
    EXPECT_TRUE(temporary.starts_with("/srv/site/a/.velmora-upload-")) << temporary;
    EXPECT_NE(temporary, sftp_uploader::temporary_path("/srv/site/a/other.html"));
}

TEST(RemotePaths, OnlyAnUploadsOwnTemporaryNameCountsAsStale) {
    // The accepted form is the fixed prefix, 16 lowercase hexadecimal digits and ".tmp", with
    // nothing before or after it in the file name.
    const std::string ours = ".velmora-upload-0123456789abcdef.tmp";
    struct Case {
        std::string path;
        bool temporary;
    };
    // The third row takes its name from temporary_path(), so the code that makes such names and
    // the code that recognises them cannot drift apart unnoticed. The last part of a path decides:
    // a page inside a folder with such a name does not count.
    const Case cases[] = {
        {ours, true},
        {"a/.hidden/" + ours, true},
        {std::filesystem::path(sftp_uploader::temporary_path("/srv/x.html")).filename().string(),
         true},
        {".velmora-upload-0123456789abcdeF.tmp", false},  // not lowercase
        {".velmora-upload-0123456789abcdeg.tmp", false},  // not hexadecimal
        {".velmora-upload-0123456789abcde.tmp", false},   // one digit short
        {".velmora-upload-0123456789abcdef0.tmp", false}, // one digit more
        {ours + ".bak", false},
        {ours.substr(1), false},
        {".velmora-upload-0123456789abcdef.tmp/page.html", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sftp_uploader::is_temporary_path(c.path), c.temporary) << c.path;
    }
}

TEST(RemotePaths, ShallowOrBareRootsStopTheSync) {
    struct Case {
        const char* root;
        bool sync_delete;
        const char* status;
    };
    const Case cases[] = {
        {"/", false, "远程目录不安全: /"},
        {"", false, "远程目录不安全: "},
        {"/srv", false, ""},
        {"/srv", true, "远程目录层级过浅，不能同步删除: /srv"},
        {"/var/www", true, ""},
        {"/var/www/html", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sftp_uploader::unsafe_root_text(c.root, c.sync_delete), c.status) << c.root;
    }
}

TEST(LocalScan, ListsEveryFileWithItsDigestAndSize) {
    TempDir site;
    write_file(site / "index.html", "hello");
    write_file(site / ".htaccess", "deny");
    // 3 << 20 is 3145728 bytes, the length that the digest below was computed for.
    write_file(site / "a" / "b" / "c.html", std::string(3 << 20, 'x')); // several read pieces
    write_file(site / ".well-known" / "k.txt", "");
    LogCapture log;
    auto scan = sftp_uploader::scan_local(site.path());
    ASSERT_TRUE(scan) << scan.error().to_string();
    // The scan promises no order, so the entries are sorted before they are addressed by index.
    // Names that begin with a dot come first.
    std::sort(scan->begin(), scan->end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    ASSERT_EQ(scan->size(), 4u);
    EXPECT_EQ((*scan)[0].path, ".htaccess");
    EXPECT_EQ((*scan)[1].path, ".well-known/k.txt");
    // k.txt is empty, so this is the SHA-256 digest of no bytes: an empty file gets a digest like
    // the others.
    EXPECT_EQ((*scan)[1].hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ((*scan)[2].path, "a/b/c.html");
    EXPECT_EQ((*scan)[2].size, 3u << 20);
    // head -c 3145728 /dev/zero | tr '\0' x | sha256sum
    EXPECT_EQ((*scan)[2].hash, "3bea8a9a07c1e8dcaa4c1b816815c35a29b4fb585ba6ecc70ea44840a794cfb3");
    EXPECT_EQ((*scan)[3].path, "index.html");
    EXPECT_GT((*scan)[3].mtime, 0u);
    EXPECT_TRUE(log.contains("[INFO] 本地扫描完成: 4 个文件"));
}

TEST(LocalScan, RootErrorsAndAnEmptyFolder) {
    TempDir site;
    write_file(site / "file.html", "x");
    std::filesystem::create_directories(site / "empty");
    struct Case {
        std::filesystem::path root;
        std::string error; // empty: success with no file
    };
    const Case cases[] = {
        {site / "empty", ""},
        {site / "file.html", "SFTP 错误: 路径不是目录: " + (site / "file.html").string()},
        {site / "missing", "SFTP 错误: 本地目录不存在: " + (site / "missing").string()},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto scan = sftp_uploader::scan_local(c.root);
        if (c.error.empty()) {
            ASSERT_TRUE(scan) << scan.error().to_string();
            EXPECT_TRUE(scan->empty());
            EXPECT_TRUE(log.contains("本地扫描完成: 0 个文件"));
        } else {
            ASSERT_FALSE(scan);
            EXPECT_EQ(scan.error().to_string(), c.error);
        }
    }
}

// Following sub/loop again and again would never end, since it leads back to the root. The page
// must therefore appear once, under its direct path. The link to a missing target gives no entry,
// and it does not fail the scan either.
TEST(LocalScan, ALinkToAnAncestorIsWalkedOnceAndBadNamesAreLeftOut) {
    TempDir site;
    write_file(site / "sub" / "page.html", "p");
    std::filesystem::create_directory_symlink(site.path(), site / "sub" / "loop");
    // The byte 0xFF never occurs in UTF-8. The log shows the replacement character U+FFFD in its
    // place, which is EF BF BD in the check below.
    write_file(site / std::string("bad\xff name.html"), "b");
    std::filesystem::create_symlink(site / "nowhere", site / "dangling.html");
    LogCapture log;
    auto scan = sftp_uploader::scan_local(site.path());
    ASSERT_TRUE(scan) << scan.error().to_string();
    ASSERT_EQ(scan->size(), 1u);
    EXPECT_EQ(scan->front().path, "sub/page.html");
    EXPECT_TRUE(log.contains("[WARN] 跳过无法识别的文件名: bad\xEF\xBF\xBD name.html"))
        << log.text();
}
