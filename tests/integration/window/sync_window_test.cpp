/*
 * Calls the window's compare and upload actions directly, without clicks, and checks the exact
 * statuses, flags and files they produce. SetUp gives the SSH manager the test bed's login and the
 * window its folders, and no test connects by itself, so the actions have to. Each status change
 * is recorded with the busy flag of that moment, and tests clear these records before the step
 * whose sequence they compare. The actions finish in the background, so a test waits for a final
 * status before it reads the difference list, which it shares with the handlers under a mutex.
 */
#include "support/main_window_fixture.h"
#include "support/remote_folder.h"
#include "support/sync_services.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include "app/sync/sync_handlers.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <fmt/format.h>

using app::MainWindow;

namespace {

// The compare-and-upload window's actions against the test bed, driven through the window's
// callbacks with the real event loop.
class SyncWindowTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        database_ = *opened;
        ssh_ = std::make_shared<SshManager>(bed_.password_login(), folder_.path());
        services_ = fresh_sync_services(database_, ssh_);
        services_.upload_sessions = 1; // exact progress sequences
        services_.backup_base = backups_.text();
        app::install_sync_handlers(window(), services_);
        window().set_sync_local_path(QString::fromStdString(local_.path().string()));
        window().set_sync_remote_path(QString::fromStdString(remote_.text()));
        // Connected without a context object, so the lambda runs directly inside the signal.
        // busy_[i] is thus the flag as it stood when statuses_[i] appeared, not a later value.
        QObject::connect(&window(), &MainWindow::sync_status_changed, [this] {
            statuses_.push_back(window().get_sync_status().toStdString());
            busy_.push_back(window().get_sync_busy());
        });
    }

    // Compares the full text, so a wrong count fails here: "对比完成：共 3 项差异" does not satisfy a wait
    // for 4.
    bool wait_for_status(const std::string& status) {
        return QTest::qWaitFor([&] { return window().get_sync_status().toStdString() == status; },
                               30'000);
    }

    // Copies the paths in list order under the mutex, so the caller can compare them without
    // holding it.
    std::vector<std::string> diff_paths() {
        std::lock_guard lock(services_.cells.diff->mutex);
        std::vector<std::string> paths;
        for (const auto& entry : services_.cells.diff->value) {
            paths.push_back(entry.path);
        }
        return paths;
    }

    // Puts the listed entries in the given order, all selected, as the user would leave them.
    void order_and_select(const std::vector<std::string>& order) {
        {
            std::lock_guard lock(services_.cells.diff->mutex);
            auto& diff = services_.cells.diff->value;
            std::vector<DiffEntry> sorted;
            // Rebuilds the list by looking up each wanted path and copying its whole entry, since
            // sizes and kind have to move along with the path.
            for (const auto& path : order) {
                for (const auto& entry : diff) {
                    if (entry.path == path) {
                        sorted.push_back(entry);
                    }
                }
            }
            // Catches a path that the list lacks as well as an entry the caller did not name: four
            // names against five entries give 4 and 5. It comes before the move, so a mismatch
            // leaves the shared list as it was.
            ASSERT_EQ(sorted.size(), diff.size());
            diff = std::move(sorted);
        }
        // Called after the block has released the list's mutex, so the window's action does not
        // run while this thread holds it.
        window().sync_select_all();
    }

    std::optional<std::string> stored(const char* key) {
        auto guard = database_->lock();
        auto value = db::repositories::get_config(guard.connection(), key);
        // A failed read and an absent key both become nullopt, so a test cannot tell them apart
        // through this helper.
        return value ? *value : std::nullopt;
    }

    Testbed bed_;
    TempDir folder_;
    TempDir local_;
    RemoteFolder remote_{bed_};
    RemoteFolder backups_{bed_};
    std::shared_ptr<db::DbManager> database_;
    std::shared_ptr<SshManager> ssh_;
    app::SyncServices services_;
    std::vector<std::string> statuses_;
    std::vector<bool> busy_;
};

} // namespace

TEST_F(SyncWindowTest, WithoutSshSettingsNeitherActionStarts) {
    ASSERT_TRUE(ssh_->set_config(SshConfig{}));
    window().sync_compare();
    EXPECT_EQ(window().get_sync_status(), "请先在智能防护中配置 SSH 连接");
    EXPECT_FALSE(window().get_sync_busy());
    // Both actions refuse with the same text. Clearing it makes sure the next check sees the
    // upload's own message and not the one left by the compare.
    window().set_sync_status({});
    window().sync_upload_selected();
    EXPECT_EQ(window().get_sync_status(), "请先在智能防护中配置 SSH 连接");
    EXPECT_FALSE(window().get_sync_uploading());
    // A compare that is refused at the start must not save its folders either.
    EXPECT_FALSE(stored("config.sftp_local_path"));
}

TEST_F(SyncWindowTest, CompareUploadAndRecompareReportEachStep) {
    write_file(local_ / "a.html", "added");
    write_file(local_ / "b/blocked.html", "cannot go: b is a file on the server");
    remote_.write("b", "a file where the folder should be");
    write_file(local_ / "c.html", "modified page");
    remote_.write("c.html", "old page");
    write_file(local_ / "d/e/new.html", "into a missing folder");
    window().set_sftp_backup_before(true);

    window().sync_compare();
    EXPECT_TRUE(window().get_sync_busy());
    EXPECT_EQ(window().get_sync_status(), "正在对比...");
    ASSERT_TRUE(wait_for_status("对比完成：共 4 项差异"))
        << window().get_sync_status().toStdString();
    EXPECT_FALSE(window().get_sync_busy());
    // Nothing in this test has connected, so the compare logged in by itself and the window shows
    // it.
    EXPECT_TRUE(window().get_ssh_connected());
    EXPECT_EQ(window().get_sync_diff_count(), 4);
    EXPECT_EQ(window().get_sync_current_index(), -1);
    EXPECT_EQ(window().get_sync_file_rows().size(), 6); // 2 root files, 2 folders with a file each
    EXPECT_EQ(stored("config.sftp_local_path"), local_.path().string());
    EXPECT_EQ(stored("config.sftp_remote_path"), remote_.text());

    // Puts the file that fails second, which fixes the order of the progress texts below.
    order_and_select({"a.html", "b/blocked.html", "c.html", "d/e/new.html"});
    EXPECT_EQ(window().get_sync_selected_count(), 4);
    // Forgets the compare's statuses, so that index 0 is the upload's first text and index 5 the
    // one announcing the re-compare.
    statuses_.clear();
    busy_.clear();
    window().sync_upload_selected();
    EXPECT_TRUE(window().get_sync_uploading());
    // The failed file stays named with its reason after the re-compare.
    const std::string reason =
        fmt::format("b/blocked.html: 无法创建远程目录 {}/b: 已有同名的文件", remote_.text());
    ASSERT_TRUE(wait_for_status("上传完成: 3 成功, 1 失败，仍剩余 1 项差异\n" + reason))
        << window().get_sync_status().toStdString();
    // The first number counts successes, while the percentage counts files dealt with. After the
    // second file fails, 1 of 4 has succeeded but 2 of 4 are done, which gives "1/4 (50%), 1 失败";
    // the last file gives "3/4 (100%)".
    EXPECT_EQ(statuses_, (std::vector<std::string>{
                             "上传中 0/4...",
                             "上传中 1/4 (25%), 0 失败",
                             "上传中 1/4 (50%), 1 失败",
                             "上传中 2/4 (75%), 1 失败",
                             "上传中 3/4 (100%), 1 失败",
                             "上传完成: 3 成功, 1 失败，正在重新对比...\n" + reason,
                             "上传完成: 3 成功, 1 失败，仍剩余 1 项差异\n" + reason,
                         }));
    // The list stays out of reach from the upload's end until the re-compare replaced it.
    EXPECT_TRUE(busy_[5]);
    EXPECT_FALSE(window().get_sync_busy());
    EXPECT_FALSE(window().get_sync_uploading());
    // Progress reaches 100 despite the failure, because a failed file counts as dealt with.
    EXPECT_EQ(window().get_upload_progress(), 100);
    EXPECT_EQ(window().get_sync_selected_count(), 0);
    EXPECT_EQ(diff_paths(), (std::vector<std::string>{"b/blocked.html"}));

    EXPECT_EQ(read_file(remote_ / "d/e/new.html"), "into a missing folder");
    EXPECT_EQ(read_file(remote_ / "c.html"), "modified page");
    bool backed_up = false;
    for (const auto& item : std::filesystem::recursive_directory_iterator(backups_.path())) {
        // Searches all of the backup folder, so the test does not depend on how backups are
        // arranged below it. The old content is compared too, since a copy made after the upload
        // would hold "modified page".
        backed_up = backed_up ||
                    (item.path().filename() == "c.html" && read_file(item.path()) == "old page");
    }
    EXPECT_TRUE(backed_up);
}

TEST_F(SyncWindowTest, AnUploadWithoutFailuresEndsSynchronised) {
    // Both texts are 9 bytes long and differ only in case, so comparing sizes would find nothing.
    write_file(local_ / "page.html", "same size");
    remote_.write("page.html", "SAME SIZE"); // found through the server's hash
    window().sync_compare();
    ASSERT_TRUE(wait_for_status("对比完成：共 1 项差异"))
        << window().get_sync_status().toStdString();
    window().sync_select_all();
    statuses_.clear();
    window().sync_upload_selected();
    ASSERT_TRUE(wait_for_status("上传完成，文件已同步"))
        << window().get_sync_status().toStdString();
    // Without failures the wording changes: the total of files replaces the success and failure
    // counts, and the last status names no remaining differences.
    EXPECT_EQ(statuses_, (std::vector<std::string>{
                             "上传中 0/1...",
                             "上传中 1/1 (100%), 0 失败",
                             "上传完成: 1 个文件，正在重新对比...",
                             "上传完成，文件已同步",
                         }));
    EXPECT_EQ(read_file(remote_ / "page.html"), "same size");
    EXPECT_EQ(window().get_sync_diff_count(), 0);
}

TEST_F(SyncWindowTest, AnActionKeepsTheServerItStartedWith) {
    write_file(local_ / "page.html", "p");
    window().sync_compare();
    // The protection page connects elsewhere while the comparison runs.
    SshConfig elsewhere = bed_.password_login();
    elsewhere.port = 1;
    // Changes the shared manager right after the compare has started. If the compare took its
    // settings from the manager again later on, it would be sent to the other port and not reach
    // this result.
    ASSERT_TRUE(ssh_->set_config(elsewhere));
    ASSERT_TRUE(wait_for_status("对比完成：共 1 项差异"))
        << window().get_sync_status().toStdString();
}

TEST_F(SyncWindowTest, BareAndShallowRootsStopBothActions) {
    struct Case {
        const char* root;
        bool sync_delete;
        const char* status;
    };
    // The bare root is refused even with deletion off; the shallow path is tried with deletion on,
    // and its message is about deletion.
    const Case cases[] = {{"/", false, "远程目录不安全: /"},
                          {"/tmp", true, "远程目录层级过浅，不能同步删除: /tmp"}};
    for (const auto& c : cases) {
        window().set_sync_remote_path(c.root);
        window().set_sync_delete_remote(c.sync_delete);
        window().sync_compare();
        ASSERT_TRUE(wait_for_status(c.status)) << window().get_sync_status().toStdString();
        EXPECT_FALSE(window().get_sync_busy());

        {
            // A refused compare leaves nothing to upload, so one selected entry is planted by
            // hand. The two lists run in parallel, one flag per entry, and are changed together
            // under both mutexes.
            std::lock_guard diff_lock(services_.cells.diff->mutex);
            std::lock_guard selected_lock(services_.cells.selected->mutex);
            services_.cells.diff->value = {{"x.html", 1, 0, DiffKind::Added}};
            services_.cells.selected->value = {true};
        }
        // The upload must give the same text as the compare did, so the old one is cleared first.
        window().set_sync_status({});
        window().sync_upload_selected();
        ASSERT_TRUE(wait_for_status(c.status)) << window().get_sync_status().toStdString();
        EXPECT_FALSE(window().get_sync_uploading());
    }
}

TEST_F(SyncWindowTest, TheDeployPanelFollowsACompareAndAnUploadToTheirEnds) {
    std::vector<std::pair<std::string, bool>> deploy;
    // Stores the flag together with the text at the moment of the change, so a panel that went
    // idle too early would show up in the sequence.
    QObject::connect(&window(), &MainWindow::deploy_status_text_changed, [&] {
        deploy.emplace_back(window().get_deploy_status_text().toStdString(),
                            window().get_deploy_busy());
    });
    std::vector<double> progress;
    QObject::connect(&window(), &MainWindow::deploy_progress_changed, [&] {
        // Checked inside the signal, so the panel's progress has to equal the upload's at each
        // change and not just at the end.
        EXPECT_EQ(window().get_deploy_progress(), window().get_upload_progress());
        progress.push_back(window().get_deploy_progress());
    });
    write_file(local_ / "page.html", "new page");

    window().sync_compare();
    EXPECT_TRUE(window().get_deploy_busy());
    ASSERT_TRUE(wait_for_status("对比完成：共 1 项差异"))
        << window().get_sync_status().toStdString();
    EXPECT_FALSE(window().get_deploy_busy());
    window().sync_select_all();
    window().sync_upload_selected();
    EXPECT_TRUE(window().get_deploy_busy());
    ASSERT_TRUE(wait_for_status("上传完成，文件已同步"))
        << window().get_sync_status().toStdString();
    EXPECT_FALSE(window().get_deploy_busy());
    // The flag stays true through "正在重新对比..." and drops only with each action's last text, so the
    // panel is not idle between the upload and its re-compare.
    EXPECT_EQ(deploy, (std::vector<std::pair<std::string, bool>>{
                          {"正在对比...", true},
                          {"对比完成：共 1 项差异", false},
                          {"上传中 0/1...", true},
                          {"上传中 1/1 (100%), 0 失败", true},
                          {"上传完成: 1 个文件，正在重新对比...", true},
                          {"上传完成，文件已同步", false},
                      }));
    // With a single file, progress makes one step to 100; starting the upload adds no entry of its
    // own.
    EXPECT_EQ(progress, (std::vector<double>{100}));
}
