/*
 * Runs folder comparison, upload, backup, deletion and the clean-up of temporaries against live
 * SSH servers. A typical test writes files into a local and a remote folder, passes a hand-written
 * or compared list of entries to the upload, and then checks both the returned outcome and the
 * files themselves. The remote folders are also reachable as ordinary paths, so the server's side
 * is set up and inspected without SFTP. Tests that need a misbehaving or interrupted server start
 * one of their own and leave the shared one as it is. Log lines and error texts are matched
 * literally, so rewording them breaks tests here.
 */
#include "core/sha256.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/sftp_uploader.h"
#include "sync/site_compare.h"
#include "sync/site_upload.h"

#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/remote_folder.h"
#include "support/small_file_system.h"
#include "support/sshd_instance.h"
#include "support/temp_dir.h"
#include "support/testbed.h"
#include "support/tricky_values.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace {

using namespace sftp_uploader;

// Sorting makes the result independent of the order in which a scan lists files, so the expected
// paths have to be sorted as well before the two are compared.
std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        paths.push_back(entry.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Works on a copy, so the caller's list keeps its order. Paths are ordered byte by byte, which is
// the order the expected lists in the tests are written in.
std::vector<DiffEntry> sorted(std::vector<DiffEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DiffEntry& a, const DiffEntry& b) { return a.path < b.path; });
    return entries;
}

// Entries marked Deleted are passed over unless sync_delete is set, so a test that expects a
// deletion to be tried starts from these options.
UploadOptions deleting() {
    UploadOptions options;
    options.sync_delete = true;
    return options;
}

// Looks at the path itself and does not follow a symbolic link, so a dangling link counts as
// present. A path that cannot be examined gives false instead of an exception.
bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Files whose names begin with the upload's temporary prefix, anywhere below the folder.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    // The walk enters dot folders but does not follow links to folders. The type of an item is not
    // looked at, so a folder whose name has the prefix is counted too.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(".velmora-upload-")) {
            found.push_back(item.path().string());
        }
    }
    return found;
}

// A private server beside the test bed's whose PATH starts with a folder of stub commands
// (name and script), reached with the test bed's password login.
class StubbedServer {
public:
    // Writes the stubs, derives a server configuration from the test bed's and starts a daemon
    // with it. When the configuration has no PATH setting, the constructor records a failure and
    // returns before any daemon exists.
    StubbedServer(const Testbed& bed, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& stubs)
        : login_(bed.password_login()) {
        const auto folder = folder_ / "stubs";
        for (const auto& [command, script] : stubs) {
            write_file(folder / command, script);
            std::filesystem::permissions(folder / command, std::filesystem::perms::all);
        }
        // The login user has to pass through the outer folder to reach the stubs, so opening the
        // inner folder alone would not be enough to run them.
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        std::string config = read_file(bed["SSHD_CONFIG"]);
        const size_t set_env = config.find("SetEnv PATH=");
        if (set_env == std::string::npos) {
            ADD_FAILURE() << "the test bed's server sets no PATH";
            return;
        }
        // Inserting right after the equals sign puts the stubs in front: "SetEnv PATH=/usr/bin"
        // becomes "SetEnv PATH=<folder>/stubs:/usr/bin". A stub therefore wins over a real command
        // of the same name, while other commands are still found further along.
        config.insert(set_env + std::string("SetEnv PATH=").size(), folder.string() + ":");
        write_file(folder_ / "sshd_config", config);
        // The same port goes to the stored login and to the new daemon, so login() leads to this
        // server and not to the test bed's.
        login_.port = LoopbackPort().port();
        sshd_.emplace(bed, login_.port, bed["SSH_HOST_KEY"], folder_.path(), name,
                      (folder_ / "sshd_config").string());
    }

    // Stays false after an early return of the constructor. Tests check it before they use
    // login(), which in that case still holds the test bed's own port.
    bool started() const { return sshd_ && sshd_->started(); }
    const SshConfig& login() const { return login_; }
    // A folder of the test's own, outside every remote folder.
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    // Declared before the daemon and therefore destroyed after it, so the folder with the
    // configuration and the stubs outlives the server that uses them.
    TempDir folder_;
    SshConfig login_;
    std::optional<SshdInstance> sshd_;
};

// Gives each test its own local folder, remote folder and backup folder, and a manager that logs
// in to the test bed. Members are built in the order of their declaration: bed_ has to come first
// because manager_ and both remote folders are made from it, and config_dir_ has to precede
// manager_ for the same reason.
class SiteSync : public ::testing::Test {
protected:
    SiteSync() : manager_(bed_.password_login(), config_dir_.path()) {}

    SshSession session() {
        auto opened = manager_.open_session();
        EXPECT_TRUE(opened) << opened.error().to_string();
        return std::move(*opened);
    }
    // Each call of the returned function opens another session through manager_. The lambda holds
    // only a pointer to the fixture, so it must not be kept beyond the test.
    SessionOpener opener() {
        return [this] { return manager_.open_session(); };
    }

    // The outcome of one run together with its progress reports in the order they arrived, so that
    // tests can check the sequence as well as the totals.
    struct Upload {
        UploadOutcome outcome;
        std::vector<UploadReport> reports;
    };
    // Uploads from local_ to remote_. An empty backup_base is replaced by the fixture's backup
    // folder; because the options are a copy, the caller's stay empty and can be used for a second
    // run. A base set by the test is left alone, which is how a test points backups at a folder
    // that cannot be written.
    Upload upload(const std::vector<DiffEntry>& entries, UploadOptions options) {
        if (options.backup_base.empty()) {
            options.backup_base = (backups_.path()).string();
        }
        Upload result;
        // With more than one session the callback could be entered from several threads, so the
        // list grows under a lock.
        std::mutex reports_mutex;
        auto first = session();
        result.outcome = upload_entries(first, opener(), local_.path(), remote_.text(), entries,
                                        options, [&](const UploadReport& report) {
                                            std::lock_guard lock(reports_mutex);
                                            result.reports.push_back(report);
                                        });
        return result;
    }

    // The single run folder below the backup folder.
    std::filesystem::path run_folder() {
        // Any number of run folders other than one fails the test without ending it. An empty path
        // stands for none, so front() is not called on an empty list.
        std::vector<std::filesystem::path> runs;
        for (const auto& item : std::filesystem::directory_iterator(backups_.path())) {
            runs.push_back(item.path());
        }
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? std::filesystem::path() : runs.front();
    }

    Testbed bed_;
    TempDir config_dir_;
    SshManager manager_;
    TempDir local_;
    RemoteFolder remote_{bed_};
    RemoteFolder backups_{bed_};
};

TEST_F(SiteSync, RemoteScanSkipsDotNamesAndKeepsTrickyNamesWhole) {
    std::vector<std::string> expected;
    for (const auto& value : shell_tricky_values()) {
        if (value.empty()) {
            continue;
        }
        const std::string name = "t-" + value; // "-n" and alike as a plain name
        remote_.write(name, value);
        expected.push_back(name);
    }
    remote_.write("deep/er/page.html", "p");
    // These three must stay out of the result: a dot file at the top, a plain file below a dot
    // folder, and a dot file in a plain folder. None of them is added to the expected names.
    remote_.write(".htaccess", "h");
    remote_.write(".well-known/key.txt", "k");
    remote_.write("css/.hidden.css", "c");
    // The link is listed under its own name and marked as a link, beside the file it points to.
    // The scan must neither drop it nor report it as a regular file.
    std::filesystem::create_symlink("deep/er/page.html", remote_ / "alias.html");
    expected.push_back("deep/er/page.html");
    expected.push_back("alias.html");
    std::sort(expected.begin(), expected.end());

    auto first = session();
    LogCapture log;
    auto scan = scan_remote(first, remote_.text());
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_EQ(paths_of(*scan), expected);
    for (const auto& entry : *scan) {
        EXPECT_EQ(entry.link, entry.path == "alias.html") << entry.path;
        EXPECT_TRUE(entry.hash.empty());
        // The file holds the single letter "p", hence the size of 1. Its time only has to be set,
        // as the exact value depends on when the test runs.
        if (entry.path == "deep/er/page.html") {
            EXPECT_EQ(entry.size, 1u);
            EXPECT_GT(entry.mtime, 0u);
        }
    }
    // The logged number has to agree with the returned list, so the link is counted and the
    // skipped dot names are not.
    EXPECT_TRUE(log.contains(fmt::format("[INFO] 远程扫描完成: {} 个文件", expected.size())));

    const std::string missing = remote_.text() + "/missing";
    auto failed = scan_remote(first, missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              fmt::format("SFTP 错误: 读取远程目录失败 {}: No such file or directory", missing));
}

TEST_F(SiteSync, CompareFindsSameSizeEditsThroughServerHashes) {
    // Twelve same-size files (several hash batches), one edited on the server; tricky names.
    for (int i = 0; i < 12; ++i) {
        // The width of two makes each content seven bytes long, from "page 00" to "page 11". The
        // later edit "PAGE 07" also has seven bytes, so sizes cannot reveal it and only a hash
        // can.
        write_file(local_ / fmt::format("pages/p{}.html", i), fmt::format("page {:02}", i));
        remote_.write(fmt::format("pages/p{}.html", i), fmt::format("page {:02}", i));
    }
    remote_.write("pages/p7.html", "PAGE 07");
    // The apostrophe, the double quotes and the newline would each break a command line or a file
    // list that is not quoted or is split at line ends. Both contents are five bytes long, so the
    // edit is found only if the hash is matched to the right name.
    write_file(local_ / "it's \"quoted\"\nname.html", "local");
    remote_.write("it's \"quoted\"\nname.html", "LOCAL");
    write_file(local_ / "grown.html", "longer now");
    remote_.write("grown.html", "short");
    write_file(local_ / "new/only-local.html", "n");
    remote_.write("only-remote.html", "r");

    auto kept = compare_folders(opener(), local_.path(), remote_.text(), false);
    ASSERT_TRUE(kept) << kept.error().error.to_string();
    // The numbers are the local and the remote size: "longer now" has 10 bytes against 5 for
    // "short", and an added file has 0 on the remote side. The eleven equal pages are missing from
    // the list, and so is the file that exists only on the server, because deletion is off.
    EXPECT_EQ(sorted(kept->diff.entries),
              (std::vector<DiffEntry>{
                  {"grown.html", 10, 5, DiffKind::Modified},
                  {"it's \"quoted\"\nname.html", 5, 5, DiffKind::Modified},
                  {"new/only-local.html", 1, 0, DiffKind::Added},
                  {"pages/p7.html", 7, 7, DiffKind::Modified},
              }));

    auto deleting = compare_folders(opener(), local_.path(), remote_.text(), true);
    ASSERT_TRUE(deleting);
    EXPECT_EQ(deleting->diff.deleted, 1u);
    // Read from the unsorted list on purpose: ordered by path, pages/p7.html would come last, so
    // this also pins the deletion behind the uploads.
    EXPECT_EQ(deleting->diff.entries.back(),
              (DiffEntry{"only-remote.html", 0, 1, DiffKind::Deleted}));
}

// Hashing sessions that cannot be opened leave their batches to the first session: every
// same-size file is still hashed, and none passes as unchanged.
TEST_F(SiteSync, CompareHashesOnTheFirstSessionWhatRefusedSessionsCouldNotTake) {
    std::vector<DiffEntry> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string name = fmt::format("p{}.html", i);
        write_file(local_ / name, fmt::format("page {}", i));
        remote_.write(name, fmt::format("PAGE {}", i));
        expected.push_back({name, 6, 6, DiffKind::Modified});
    }
    // Atomic because sessions for hashing may be requested from several threads at once.
    std::atomic<int> opened = 0;
    const SessionOpener first_two_only = [&]() -> Result<SshSession> {
        // The counter is read before it grows, so the calls that see 0 and 1 get a session and
        // each later call is refused.
        if (opened++ < 2) {
            return manager_.open_session();
        }
        return fail(AppError::ssh("连接数已满"));
    };
    LogCapture log;
    auto result = compare_folders(first_two_only, local_.path(), remote_.text(), false);
    ASSERT_TRUE(result) << result.error().error.to_string();
    EXPECT_EQ(sorted(result->diff.entries), expected);
    // At least one call must have been refused; with only two calls the test would pass without
    // ever reaching the fallback it is about.
    EXPECT_GE(opened.load(), 3);
    // A refused session must not be taken for a server without sha256sum. That would switch to
    // comparing by size, and all eight pairs of six bytes would pass as unchanged.
    EXPECT_FALSE(log.contains("服务器缺少 sha256sum"));
}

TEST_F(SiteSync, CompareStopsOnABareOrShallowRoot) {
    struct Case {
        std::string root;
        bool sync_delete;
        CompareStep step;
        std::string text;
    };
    // The second root is resolved before it is judged: "/tmp/../" becomes "/", and the message
    // names the resolved path. "/tmp" is one level deep and is refused here with deletion on.
    const Case cases[] = {
        {"/", false, CompareStep::UnsafeRoot, "远程目录不安全: /"},
        {"/tmp/../", false, CompareStep::UnsafeRoot, "远程目录不安全: /"},
        {"/tmp", true, CompareStep::UnsafeRoot, "远程目录层级过浅，不能同步删除: /tmp"},
    };
    for (const auto& c : cases) {
        auto result = compare_folders(opener(), local_.path(), c.root, c.sync_delete);
        ASSERT_FALSE(result) << c.root;
        EXPECT_EQ(result.error().step, c.step) << c.root;
        EXPECT_EQ(result.error().error.message(), c.text);
    }
    // Both arguments are bad here, a missing local folder and the root "/". The reported step
    // shows that the local scan is done before the remote root is checked.
    auto local_missing = compare_folders(opener(), local_ / "none", "/", false);
    ASSERT_FALSE(local_missing);
    EXPECT_EQ(local_missing.error().step, CompareStep::LocalScan);
}

TEST_F(SiteSync, WithoutSha256sumOnTheServerSameSizeFilesCompareBySizeOnly) {
    // A server of its own whose PATH starts with a sha256sum that is "not found".
    StubbedServer server(bed_, "no-sha", {{"sha256sum", "#!/bin/sh\nexit 127\n"}});
    // Exit status 127 is what a shell returns for a command it cannot find, so the stub passes for
    // a missing program even where a real one is installed.
    ASSERT_TRUE(server.started());
    SshManager other(server.login(), config_dir_.path());

    write_file(local_ / "same.html", "abc");
    remote_.write("same.html", "xyz");
    write_file(local_ / "grown.html", "abcd");
    remote_.write("grown.html", "xyz");
    LogCapture log;
    auto result =
        compare_folders([&] { return other.open_session(); }, local_.path(), remote_.text(), false);
    ASSERT_TRUE(result) << result.error().error.to_string();
    // "abc" and "xyz" differ but have the same size, so same.html is not reported: without hashes
    // such an edit goes unnoticed, and the warning in the log is the only sign of it.
    EXPECT_EQ(result->diff.entries,
              (std::vector<DiffEntry>{{"grown.html", 4, 3, DiffKind::Modified}}));
    EXPECT_TRUE(log.contains("[WARN] 服务器缺少 sha256sum，同大小文件只按大小对比")) << log.text();

    // The upload then checks what it wrote by reading it back.
    auto first = other.open_session();
    ASSERT_TRUE(first);
    UploadOptions options;
    // The entry is written by hand because the comparison above did not list the file. With an
    // empty opener the given session does all the work, so the check of the written file also runs
    // on the server without sha256sum.
    const auto outcome = upload_entries(*first, {}, local_.path(), remote_.text(),
                                        {{"same.html", 3, 3, DiffKind::Modified}}, options, {});
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().text();
    EXPECT_EQ(read_file(remote_ / "same.html"), "abc");
}

TEST_F(SiteSync, UploadCreatesFoldersKeepsModesAndBacksUpOutsideTheSite) {
    write_file(local_ / "new/deeper/page.html", "fresh page");
    write_file(local_ / "index.html", "new index");
    remote_.write("index.html", "old index");
    // The mode differs from the 0644 expected for new files, so a replaced file that got the
    // default mode instead of its old one would be noticed.
    std::filesystem::permissions(remote_ / "index.html", std::filesystem::perms(0640));
    LogCapture log;
    UploadOptions options;
    options.backup_before = true;
    const auto result = upload({{"new/deeper/page.html", 10, 0, DiffKind::Added},
                                {"index.html", 9, 9, DiffKind::Modified}},
                               options);
    EXPECT_TRUE(result.outcome.failures.empty()) << result.outcome.failures.front().text();
    EXPECT_EQ(result.outcome.succeeded, 2u);

    EXPECT_EQ(read_file(remote_ / "new/deeper/page.html"), "fresh page");
    EXPECT_EQ(read_file(remote_ / "index.html"), "new index");
    struct stat status {};
    ASSERT_EQ(::stat((remote_ / "new/deeper/page.html").c_str(), &status), 0);
    // The mask drops the file type bits that stat returns along with the mode and keeps the
    // permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((remote_ / "index.html").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // The old content lies in the run's folder under its full remote path; the added file
    // had nothing to back up; nothing was left in the site.
    const auto run = run_folder();
    EXPECT_TRUE(std::filesystem::path(run).filename().string().size() == 15)
        << run; // YYYYmmdd_HHMMSS
    // relative_path() removes the leading slash. Joining an absolute path would discard the run
    // folder; this way /a/b/index.html ends up as <run>/a/b/index.html.
    const auto backup = run / remote_.path().relative_path() / "index.html";
    EXPECT_EQ(read_file(backup), "old index");
    EXPECT_FALSE(present(run / remote_.path().relative_path() / "new"));
    EXPECT_TRUE(temporaries(remote_.path()).empty());
    EXPECT_TRUE(log.contains("远程文件已备份: " + backup.string())) << log.text();
    // The log shows only the first 16 hexadecimal digits of the digest, so the expected value is
    // cut in the same way.
    EXPECT_TRUE(log.contains(fmt::format("[INFO] 文件上传成功: index.html (9 bytes, hash={})",
                                         sha256_hex("new index").substr(0, 16))));
    EXPECT_EQ(result.reports.size(), 2u);

    // A second run in the same second gets a folder of its own.
    remote_.write("index.html", "old index");
    const auto again = upload({{"index.html", 9, 9, DiffKind::Modified}}, options);
    EXPECT_TRUE(again.outcome.failures.empty());
    size_t runs = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(backups_.path())) {
        ++runs;
    }
    // Holds whether or not the clock has moved on to the next second between the runs. One folder
    // would mean that the second run wrote into the backups of the first.
    EXPECT_EQ(runs, 2u);
}

TEST_F(SiteSync, DeletesOnlyWithDeletionOnAndBacksUpFirst) {
    remote_.write("gone.html", "old page");
    const std::vector<DiffEntry> entries = {{"gone.html", 0, 8, DiffKind::Deleted}};
    UploadOptions options;
    options.backup_before = true;
    // With deletion off the entry counts neither as a success nor as a failure and posts no
    // report; it is simply left out.
    const auto skipped = upload(entries, options);
    EXPECT_EQ(skipped.outcome.succeeded, 0u);
    EXPECT_TRUE(skipped.outcome.failures.empty());
    EXPECT_TRUE(skipped.reports.empty());
    EXPECT_TRUE(present(remote_ / "gone.html"));

    options.sync_delete = true;
    LogCapture log;
    const auto deleted = upload(entries, options);
    EXPECT_EQ(deleted.outcome.succeeded, 1u);
    EXPECT_TRUE(deleted.reports.empty()); // deletions post no progress
    EXPECT_FALSE(present(remote_ / "gone.html"));
    // run_folder() expects exactly one folder, so this also shows that the skipped run before it
    // made none, although backups were on.
    EXPECT_EQ(read_file(run_folder() / remote_.path().relative_path() / "gone.html"), "old page");
    EXPECT_TRUE(log.contains("[INFO] 远程文件已删除: gone.html"));
}

TEST_F(SiteSync, AFailedBackupLeavesTheLiveFileAlone) {
    write_file(local_ / "index.html", "new index");
    remote_.write("index.html", "old index");
    remote_.write("gone.html", "old page");
    UploadOptions options;
    options.backup_before = true;
    options.sync_delete = true;
    // As the base is not empty, upload() does not put the fixture's own backup folder in its
    // place.
    options.backup_base = bed_["READONLY_DIR"] + "/backups"; // the test user cannot write here
    const auto result =
        upload({{"index.html", 9, 9, DiffKind::Modified}, {"gone.html", 0, 8, DiffKind::Deleted}},
               options);
    // Both entries fail on their own account: a failed backup ends the work on that file but not
    // the run. The upload comes first and the deletion second, as in the list, and the text of a
    // deletion has a prefix of its own.
    ASSERT_EQ(result.outcome.failures.size(), 2u);
    EXPECT_TRUE(result.outcome.failures[0].text().starts_with(
        fmt::format("index.html: SFTP 错误: 远程文件备份失败 {}/index.html: ", remote_.text())))
        << result.outcome.failures[0].text();
    EXPECT_TRUE(result.outcome.failures[1].text().starts_with(
        "删除 gone.html: SFTP 错误: 远程文件备份失败"))
        << result.outcome.failures[1].text();
    // The cause names the step that failed, not the missing write permission behind it, so these
    // failures differ from those of a site folder that cannot be written.
    for (const auto& failure : result.outcome.failures) {
        EXPECT_EQ(failure.cause, FailureCause::BackupFailed) << failure.text();
    }
    EXPECT_EQ(read_file(remote_ / "index.html"), "old index");
    EXPECT_EQ(read_file(remote_ / "gone.html"), "old page");
    EXPECT_TRUE(temporaries(remote_.path()).empty());
}

TEST_F(SiteSync, AVerificationMismatchNamesBothDigestsAndKeepsTheLiveFile) {
    write_file(local_ / "index.html", "new index");
    remote_.write("index.html", "old index");
    UploadOptions options;
    // The upload calls this hook once the temporary is written and before it is checked. dd
    // overwrites one byte at offset 0, and conv=notrunc keeps the rest, so "new index" becomes
    // "Xew index" with its length unchanged and only the digest can tell.
    options.after_temporary_written = [](SshSession& session, const std::string& temporary) {
        // One byte altered on the server between the write and the check.
        (void)ssh_manager::exec_command(session,
                                        "printf X | dd of=" + shell::quote(temporary) +
                                            " bs=1 seek=0 count=1 conv=notrunc 2>/dev/null");
    };
    LogCapture log;
    const auto result = upload({{"index.html", 9, 9, DiffKind::Modified}}, options);
    ASSERT_EQ(result.outcome.failures.size(), 1u);
    // The second digest is that of the altered text, which proves that the check reads what lies
    // on the server and does not repeat the local value.
    EXPECT_EQ(result.outcome.failures[0].text(),
              fmt::format("index.html: SFTP 错误: 文件校验失败 index.html: 本地hash={} 远程hash={}",
                          sha256_hex("new index").substr(0, 16),
                          sha256_hex("Xew index").substr(0, 16)));
    EXPECT_EQ(result.outcome.failures[0].cause, FailureCause::Mismatch);
    EXPECT_TRUE(log.contains("[WARN] " + result.outcome.failures[0].text()));
    EXPECT_EQ(read_file(remote_ / "index.html"), "old index");
    EXPECT_TRUE(temporaries(remote_.path()).empty());
    // A file that fails still posts its progress report, so the number of reports matches the
    // number of entries handled.
    ASSERT_EQ(result.reports.size(), 1u);
    EXPECT_EQ(result.reports[0].failed, 1u);
}

TEST_F(SiteSync, AWriteCutShortLeavesTheLiveFileByteIdentical) {
    // A small file system that fills up half-way through the upload.
    const SmallFileSystem small_disk(remote_ / "small", "256k");
    ASSERT_TRUE(small_disk.mounted()) << small_disk.error();
    const auto& small = small_disk.path();
    // The old page takes 100 KiB of a 256 KiB disk, so at most 156 KiB are left for the temporary.
    // The new page of 1 MiB has to run out of space while the old one is still in place.
    const std::string old_page(100 * 1024, 'o');
    remote_.write("small/page.html", old_page);
    write_file(local_ / "small/page.html", std::string(1 << 20, 'n'));

    const auto result = upload({{"small/page.html", 1 << 20, old_page.size(), DiffKind::Modified}},
                               UploadOptions{});
    ASSERT_EQ(result.outcome.failures.size(), 1u);
    // The message names the page that was to be replaced and not the temporary at which the write
    // stopped.
    EXPECT_TRUE(result.outcome.failures[0].text().starts_with(fmt::format(
        "small/page.html: SFTP 错误: 写入远程文件失败 {}/small/page.html: ", remote_.text())))
        << result.outcome.failures[0].text();
    EXPECT_EQ(result.outcome.failures[0].cause, FailureCause::NoSpace);
    EXPECT_EQ(result.outcome.failures[0].reason(), "服务器磁盘空间不足");
    EXPECT_EQ(read_file(remote_ / "small/page.html"), old_page);
    EXPECT_TRUE(temporaries(small).empty());
}

// Whatever lies at a temporary's name is replaced, never written through: neither a hard
// link to a file elsewhere nor a symbolic link pointing elsewhere.
TEST_F(SiteSync, ALeftoverAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    RemoteFolder elsewhere{bed_};
    elsewhere.write("linked.html", "keep me");
    elsewhere.write("pointed.html", "keep me too");
    write_file(local_ / "linked.html", "new a");
    write_file(local_ / "pointed.html", "new b");
    remote_.write("pointed.html", "old b");
    // temporary_path() gives the name the upload will use for this target, which lets the test
    // occupy it beforehand. A hard link shares its content with the file elsewhere, so opening the
    // leftover and writing to it would change "keep me".
    std::filesystem::create_hard_link(elsewhere / "linked.html",
                                      temporary_path(remote_.text() + "/linked.html"));
    std::filesystem::create_symlink(elsewhere / "pointed.html",
                                    temporary_path(remote_.text() + "/pointed.html"));
    // Comes after the links are made: the upload works as the SSH user, who has to be able to
    // replace what lies at those names.
    remote_.give_to_test_user();

    const auto result =
        upload({{"linked.html", 5, 0, DiffKind::Added}, {"pointed.html", 5, 5, DiffKind::Modified}},
               UploadOptions{});
    EXPECT_TRUE(result.outcome.failures.empty()) << result.outcome.failures.front().text();
    EXPECT_EQ(read_file(remote_ / "linked.html"), "new a");
    EXPECT_EQ(read_file(remote_ / "pointed.html"), "new b");
    // Reading the content is not enough here. Had the link itself been moved into place after a
    // write through it, the page would still read "new b", but from the file elsewhere.
    EXPECT_FALSE(std::filesystem::is_symlink(remote_ / "pointed.html"));
    EXPECT_EQ(read_file(elsewhere / "linked.html"), "keep me");
    EXPECT_EQ(read_file(elsewhere / "pointed.html"), "keep me too");
    EXPECT_TRUE(temporaries(remote_.path()).empty());
}

TEST_F(SiteSync, PathsThatClimbOutAreRefusedAndBackslashesAreJustCharacters) {
    write_file(local_ / "..\\..\\x.html", "literal name");
    std::filesystem::create_directories(local_ / "sub");
    // The file really exists outside the local folder, so the refusal must come from the path and
    // cannot be put down to a missing source.
    write_file(local_.path().parent_path() / "escape.html", "outside");
    // The first and third path climb above the root through "..". The second has no slash at all,
    // so on the server it is one plain file name of 12 bytes of content that has to arrive
    // unchanged.
    const auto result = upload({{"../escape.html", 7, 0, DiffKind::Added},
                                {"..\\..\\x.html", 12, 0, DiffKind::Added},
                                {"sub/../../x", 0, 1, DiffKind::Deleted}},
                               deleting());
    // Removed before the checks because it lies beside the temporary folder and not in it.
    std::filesystem::remove(local_.path().parent_path() / "escape.html");
    std::vector<std::string> texts;
    for (const auto& failure : result.outcome.failures) {
        texts.push_back(failure.text());
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"../escape.html: SFTP 错误: 路径解析失败: ../escape.html",
                                        "删除 sub/../../x: SFTP 错误: 路径解析失败: sub/../../x"}));
    EXPECT_EQ(read_file(remote_ / "..\\..\\x.html"), "literal name");
    EXPECT_FALSE(present(remote_.path().parent_path() / "escape.html"));
}

TEST_F(SiteSync, ParallelSessionsReportProgressInListOrder) {
    std::vector<DiffEntry> entries;
    for (int i = 0; i < 24; ++i) {
        // The remainder spreads 24 files over only five folders, f0 to f4, so sessions working
        // side by side need the same new folders.
        const std::string path = fmt::format("f{}/page{}.html", i % 5, i);
        // Sizes grow from 1,000 to 116,000 bytes (1000 + 23 * 5000), so files take different times
        // and may finish out of order. Each file has its own letter, so content that went to the
        // wrong path would show.
        const std::string content(static_cast<size_t>(1000 + i * 5000), static_cast<char>('a' + i));
        write_file(local_ / path, content);
        entries.push_back({path, content.size(), 0, DiffKind::Added});
    }
    // Inserted at index 3 without a local file, so the one failure has a known place in the list.
    entries.insert(entries.begin() + 3, DiffEntry{"missing.html", 1, 0, DiffKind::Added});
    UploadOptions options;
    options.sessions = 4;
    const auto result = upload(entries, options);
    ASSERT_EQ(result.outcome.failures.size(), 1u);
    EXPECT_TRUE(
        result.outcome.failures[0].text().starts_with("missing.html: SFTP 错误: 读取本地文件失败"))
        << result.outcome.failures[0].text();
    EXPECT_EQ(result.outcome.failures[0].cause, FailureCause::LocalMissing);
    EXPECT_EQ(result.outcome.succeeded, 24u);
    ASSERT_EQ(result.reports.size(), entries.size());
    // The counts are tied to the position in the list, whichever session finishes first. Report 2
    // says 3 succeeded and 0 failed, report 3 says 3 and 1, and the last, report 24, says 24 and
    // 1.
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t failed = i >= 3 ? 1 : 0;
        EXPECT_EQ(result.reports[i].failed, failed) << i;
        EXPECT_EQ(result.reports[i].succeeded, i + 1 - failed) << i;
        EXPECT_EQ(result.reports[i].total, entries.size());
    }
    for (const auto& entry : entries) {
        if (entry.path != "missing.html") {
            EXPECT_EQ(read_file(remote_ / entry.path), read_file(local_ / entry.path))
                << entry.path;
        }
    }
    EXPECT_TRUE(temporaries(remote_.path()).empty());
}

TEST_F(SiteSync, AMissingRootComparesAsEmptyAndIsMadeForTheFirstDeploy) {
    write_file(local_ / "index.html", "home");
    write_file(local_ / "css/site.css", "body{}");
    const std::string root = remote_.text() + "/new/site";
    // A missing root is not an error for the comparison; it sets a flag and lists each local file
    // as added with a remote size of 0.
    auto compared = compare_folders(opener(), local_.path(), root, false);
    ASSERT_TRUE(compared) << compared.error().error.to_string();
    EXPECT_TRUE(compared->remote_root_missing);
    EXPECT_EQ(sorted(compared->diff.entries),
              (std::vector<DiffEntry>{{"css/site.css", 6, 0, DiffKind::Added},
                                      {"index.html", 4, 0, DiffKind::Added}}));

    auto first = session();
    // Two levels are missing, "new" and "site", and both are made by this one call before the
    // upload begins. The upload itself then only has to add the css folder.
    ASSERT_TRUE(make_remote_root(first, root));
    const auto outcome =
        upload_entries(first, {}, local_.path(), root, compared->diff.entries, UploadOptions{}, {});
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().text();
    EXPECT_EQ(read_file(remote_ / "new/site/index.html"), "home");
    EXPECT_EQ(read_file(remote_ / "new/site/css/site.css"), "body{}");
    struct stat made {};
    struct stat parent {};
    ASSERT_EQ(::stat((remote_ / "new").c_str(), &made), 0);
    ASSERT_EQ(::stat(remote_.path().c_str(), &parent), 0);
    EXPECT_EQ(made.st_uid, parent.st_uid); // the SSH user's, made with the user's rights

    // A folder the user may not make is named, once, with the reason.
    const std::string refused = bed_["READONLY_DIR"] + "/site/www";
    // The first folder that cannot be made is the one named: "site" and not the "www" below it,
    // which is never reached.
    auto not_made = make_remote_root(first, refused);
    ASSERT_FALSE(not_made);
    EXPECT_EQ(not_made.error().message(),
              fmt::format("无法创建远程目录 {}/site: 没有写入权限", bed_["READONLY_DIR"]));
}

TEST_F(SiteSync, AReadOnlyFolderFailsEveryEntryForLackOfPermissionAndLeavesNothing) {
    remote_.write("ro/page.html", "old");
    remote_.write("ro/gone.html", "old");
    write_file(local_ / "ro/page.html", "new page");
    write_file(local_ / "ro/new.html", "new");
    // Without write permission on the folder, nothing in it can be created, renamed or deleted.
    // That stops the replacement too, as it goes through a temporary beside the page.
    std::filesystem::permissions(remote_ / "ro", std::filesystem::perms(0555));
    const auto result = upload({{"ro/page.html", 8, 3, DiffKind::Modified},
                                {"ro/new.html", 3, 0, DiffKind::Added},
                                {"ro/gone.html", 0, 3, DiffKind::Deleted}},
                               deleting());
    // Restored before the first ASSERT, which could otherwise leave the test early with the folder
    // still locked against its removal.
    std::filesystem::permissions(remote_ / "ro", std::filesystem::perms(0755));
    ASSERT_EQ(result.outcome.failures.size(), 3u);
    for (const auto& failure : result.outcome.failures) {
        EXPECT_EQ(failure.cause, FailureCause::NoPermission) << failure.text();
        EXPECT_EQ(failure.reason(), "没有写入权限");
    }
    EXPECT_TRUE(result.outcome.failures[2].deletion);
    EXPECT_EQ(read_file(remote_ / "ro/page.html"), "old");
    EXPECT_TRUE(present(remote_ / "ro/gone.html"));
    EXPECT_TRUE(temporaries(remote_.path()).empty());
}

TEST_F(SiteSync, ACutConnectionStopsTheRunAndTheNextCompareRemovesWhatItLeft) {
    // A server of its own, so that cutting its connections touches no other test.
    TempDir server;
    std::filesystem::permissions(server.path(), std::filesystem::perms::all);
    const std::uint16_t port = LoopbackPort().port();
    SshdInstance sshd(bed_, port, bed_["SSH_HOST_KEY"], server.path(), "cut");
    ASSERT_TRUE(sshd.started());
    SshConfig settings = bed_.password_login();
    settings.port = port;
    SshManager other(settings, config_dir_.path());

    std::vector<DiffEntry> entries;
    for (const char* name : {"a.html", "b.html", "c.html", "d.html", "e.html"}) {
        // Each file is 1000 bytes of its own first letter, which keeps the uploads short; what
        // matters is the connection, not the content.
        write_file(local_ / name, std::string(1000, name[0]));
        entries.push_back({name, 1000, 0, DiffKind::Added});
    }
    UploadOptions options;
    // Runs after the first temporary is written. The filter picks the TCP sockets whose own port
    // is the server's, so only connections to this private server are closed. The lambda returns
    // nothing, as ASSERT_EQ requires.
    options.after_temporary_written = [port](SshSession&, const std::string&) {
        // The server's side of the connection reset, as when the network drops.
        ASSERT_EQ(std::system(fmt::format("ss -K -t 'sport = :{}' >/dev/null", port).c_str()), 0);
    };
    auto first = other.open_session();
    ASSERT_TRUE(first) << first.error().to_string();
    LogCapture log;
    // The opener is empty, so no second session can take over the remaining files once the first
    // is cut.
    const auto outcome =
        upload_entries(*first, {}, local_.path(), remote_.text(), entries, options, {});
    EXPECT_TRUE(outcome.connection_lost);
    EXPECT_EQ(outcome.succeeded, 0u);
    ASSERT_FALSE(outcome.failures.empty());
    for (const auto& failure : outcome.failures) {
        EXPECT_EQ(failure.cause, FailureCause::ConnectionLost) << failure.text();
        EXPECT_EQ(failure.reason(), "连接已中断");
    }
    // The run stopped at the cut instead of failing the rest file by file.
    EXPECT_EQ(outcome.failures.size() + outcome.not_attempted, entries.size());
    // Of five entries at least three were never started, which leaves room for at most two
    // failures around the moment of the cut.
    EXPECT_GE(outcome.not_attempted, 3u);
    EXPECT_FALSE(log.contains("e.html")) << log.text();
    EXPECT_FALSE(present(remote_ / "a.html"));
    // Removing the temporary would need the connection that has just gone, so it stays behind
    // until a later comparison finds it.
    ASSERT_EQ(temporaries(remote_.path()).size(), 1u); // the cut file's, left on the server

    auto compared =
        compare_folders([&] { return other.open_session(); }, local_.path(), remote_.text(), false);
    ASSERT_TRUE(compared) << compared.error().error.to_string();
    EXPECT_EQ(compared->stale_temporaries_removed, 1u);
    EXPECT_TRUE(temporaries(remote_.path()).empty());
    // Nothing reached its final name, so all five files are still due, and the leftover is not
    // listed as an entry.
    EXPECT_EQ(compared->diff.entries.size(), entries.size());
}

TEST_F(SiteSync, StaleTemporariesAreRemovedByTheirExactNameOnly) {
    // Sixteen hexadecimal digits between the prefix and ".tmp" make up the exact form the clean-up
    // looks for.
    const std::string ours = ".velmora-upload-0123456789abcdef.tmp";
    // The last name comes from temporary_path() itself, so the test also fails if the upload
    // starts to name its files in a way the clean-up no longer recognises.
    const std::vector<std::string> removed = {
        ours,
        "deep/.hidden/" + ours,
        std::filesystem::path(temporary_path(remote_.text() + "/x/page.html"))
            .lexically_relative(remote_.path())
            .string(),
    };
    const std::vector<std::string> kept = {
        ".velmora-upload-0123456789abcdeg.tmp", // not hexadecimal
        ".velmora-upload-0123456789abcde.tmp",  // one digit short
        ours + ".bak",
        "velmora-upload-0123456789abcdef.tmp",
        "folder/" + ours + "/inside.html", // a folder of that name
    };
    for (const auto& name : removed) {
        remote_.write(name, "t");
    }
    for (const auto& name : kept) {
        remote_.write(name, "k");
    }
    write_file(local_ / "outside.html", "outside"); // a link of that name is left, and its target
    std::filesystem::create_directories(remote_ / "links");
    std::filesystem::create_symlink(local_ / "outside.html", remote_ / "links" / ours);
    remote_.give_to_test_user(); // the folder is the user's own: only the clean-up spares it

    auto first = session();
    auto count = remove_stale_temporaries(first, remote_.text());
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, removed.size());
    for (const auto& name : removed) {
        EXPECT_FALSE(present(remote_ / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(present(remote_ / name)) << name;
    }
    EXPECT_TRUE(present(remote_ / "links" / ours));
    EXPECT_EQ(read_file(local_ / "outside.html"), "outside");
    // A root that does not exist has nothing to clean and gives zero, not an error.
    EXPECT_EQ(remove_stale_temporaries(first, remote_.text() + "/none"), 0u);
}

// The remote commands a log names that run find.
size_t find_commands(const LogCapture& log) {
    size_t count = 0;
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
        // A line adds 1 when it holds both the prefix of a logged command and "find" between two
        // blanks. The blank at the end of the prefix serves a command that begins with find; a
        // path such as /find/ does not match.
        count += line.find("执行远程命令: ") != std::string::npos &&
                 line.find(" find ") != std::string::npos;
    }
    return count;
}

TEST_F(SiteSync, TheCompareRemovesTheStaleTemporariesItsOwnListingFinds) {
    // A server of its own whose find knows no -printf: the compare then walks the folder over
    // SFTP, and looks for temporaries with a find of their own.
    StubbedServer server(bed_, "no-printf",
                         {{"find", "#!/bin/sh\n"
                                   "for a; do [ \"$a\" != -printf ] || exit 1; done\n"
                                   "exec /usr/bin/find \"$@\"\n"}});
    // The stub fails as soon as one argument is -printf and hands any other call to the real
    // program. It names that program by its full path, since a plain "find" would lead back to the
    // stub.
    ASSERT_TRUE(server.started());
    SshManager without_printf(server.login(), config_dir_.path());

    const std::string ours = ".velmora-upload-0123456789abcdef.tmp";
    const std::vector<std::string> stale = {ours, "deep/.hidden/" + ours, ".well-known/" + ours};
    const std::vector<std::string> kept = {
        ".velmora-upload-0123456789abcdeg.tmp", // not hexadecimal
        "folder/" + ours + "/inside.html",      // a folder of that name
        "links/" + ours,                        // a link of that name, in the user's own folder
        ".locked/" + ours,                      // in a dot folder the user cannot read
    };
    write_file(local_ / "page.html", "p");
    write_file(server.folder() / "outside.html", "outside");
    // Both rounds use the same remote folder, so the temporaries removed in the first are written
    // again for the second.
    for (const bool one_command : {true, false}) {
        SCOPED_TRACE(one_command ? "listed by find" : "walked over SFTP");
        remote_.write("page.html", "p");
        for (const auto& name : stale) {
            remote_.write(name, "t");
        }
        // Index 2 is left out because that name has to be a link, which is made separately below.
        for (const auto& name : {kept[0], kept[1], kept[3]}) {
            remote_.write(name, "k");
        }
        std::filesystem::create_directories(remote_ / "links");
        // The link from the first round is still there in the second and create_symlink() fails on
        // an existing name. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(remote_ / kept[2]);
        std::filesystem::create_symlink(server.folder() / "outside.html", remote_ / kept[2]);
        remote_.give_to_test_user();
        // Locked last, after the files are written and handed over, so that the setup itself is
        // not hindered by the closed folder.
        std::filesystem::permissions(remote_ / ".locked", std::filesystem::perms::none);

        SshManager& manager = one_command ? manager_ : without_printf;
        // Started anew in each round after the setup, so the number of find commands counted at
        // the end belongs to this round's comparison alone.
        LogCapture log;
        // Deletion is on, so a dot name that slipped into the listing would appear as an entry to
        // delete. The empty list below shows that the temporaries and the dot folders take no part
        // in the comparison.
        auto compared = compare_folders([&] { return manager.open_session(); }, local_.path(),
                                        remote_.text(), true);
        // Opened again before the first ASSERT: the checks below look inside the folder, and the
        // next round writes to it.
        std::filesystem::permissions(remote_ / ".locked", std::filesystem::perms::owner_all);
        ASSERT_TRUE(compared) << compared.error().error.to_string();
        EXPECT_EQ(compared->stale_temporaries_removed, stale.size());
        EXPECT_TRUE(compared->diff.entries.empty()) << compared->diff.entries.front().path;
        for (const auto& name : stale) {
            EXPECT_FALSE(present(remote_ / name)) << name;
        }
        for (const auto& name : kept) {
            EXPECT_TRUE(present(remote_ / name)) << name;
        }
        EXPECT_EQ(read_file(server.folder() / "outside.html"), "outside");
        // The listing names the temporaries: the server's folder is walked once.
        EXPECT_EQ(find_commands(log), one_command ? 1u : 2u) << log.text();
    }
}

TEST_F(SiteSync, ATemporaryNamedOutsideTheRootOrUnderAnotherNameIsNotRemoved) {
    // A server whose find answers the search for temporaries with a path that climbs out of
    // the root and with a page of the site.
    const std::string ours = ".velmora-upload-0123456789abcdef.tmp";
    StubbedServer server(
        bed_, "lying-find",
        {{"find", fmt::format("#!/bin/sh\nprintf './../outside/{}\\0./page.html\\0'\n", ours)}});
    // The stub ignores its arguments and prints two paths, each ended by a zero byte. The first
    // has the right name but lies outside the root, the second lies inside but has another name,
    // so each condition is tested by itself.
    ASSERT_TRUE(server.started());
    SshManager lying(server.login(), config_dir_.path());
    remote_.write("outside/" + ours, "k");
    remote_.write("site/page.html", "p");

    auto first = lying.open_session();
    ASSERT_TRUE(first) << first.error().to_string();
    // The root is the "site" folder, so "./../outside/" leads to a folder beside it that really
    // holds a file of the right name. Trusting the answer would delete that file.
    auto count = remove_stale_temporaries(*first, remote_.text() + "/site");
    ASSERT_TRUE(count) << count.error().to_string();
    // Rejected paths are passed over without an error, and they must not be counted as removed.
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(present(remote_ / "outside" / ours));
    EXPECT_TRUE(present(remote_ / "site/page.html"));
}

TEST_F(SiteSync, MoreStaleTemporariesThanOneCommandLineHoldsAreAllRemoved) {
    // 800 paths of about 250 bytes: far more than one command to the server can carry.
    const std::string folder(200, 'f');
    for (int i = 0; i < 800; ++i) {
        // The number is padded to sixteen hexadecimal digits, so 799 becomes 000000000000031f and
        // each name has the exact form the clean-up accepts.
        write_file(remote_ / folder / fmt::format(".velmora-upload-{:016x}.tmp", i), "t");
    }
    remote_.give_to_test_user();

    auto first = session();
    auto count = remove_stale_temporaries(first, remote_.text());
    ASSERT_TRUE(count) << count.error().to_string();
    // The work has to be split over several commands, so the result must be their sum; the count
    // of a single batch would fall short of 800.
    EXPECT_EQ(*count, 800u);
    EXPECT_TRUE(temporaries(remote_.path()).empty());
}

TEST_F(SiteSync, ARunMakesABackupFolderOnlyForAFileBackedUp) {
    // New files, and a replaced file whose live copy went meanwhile: nothing to back up.
    write_file(local_ / "new.html", "n");
    write_file(local_ / "sub/new.html", "n");
    write_file(local_ / "vanished.html", "v2");
    UploadOptions options;
    options.backup_before = true;
    // vanished.html is listed as modified with a remote size of 1, but it was never written to the
    // remote folder. The upload has to put it in place all the same and not fail for want of
    // something to back up.
    const auto result = upload({{"new.html", 1, 0, DiffKind::Added},
                                {"sub/new.html", 1, 0, DiffKind::Added},
                                {"vanished.html", 2, 1, DiffKind::Modified}},
                               options);
    EXPECT_TRUE(result.outcome.failures.empty()) << result.outcome.failures.front().text();
    EXPECT_EQ(read_file(remote_ / "vanished.html"), "v2");
    // Backups were on, yet not even an empty run folder may remain: the folder is made with the
    // first file that is actually backed up.
    EXPECT_TRUE(std::filesystem::is_empty(backups_.path()));
}

} // namespace
