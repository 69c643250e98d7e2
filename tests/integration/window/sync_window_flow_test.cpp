/*
 * Plays whole deployments by clicking the rendered QML items: open the sync window from the
 * one-click page, connect, compare, select, upload, then read the files that reached the server.
 * SetUp stores one profile and both folder paths before a window is opened, so the fields start
 * filled. open_connected() has to come before compare_and_upload_all(), which needs an open,
 * logged-in window, and settle() follows a click that changes the layout before the next item is
 * looked up. Outcomes are checked in the window's properties, in the QML texts and geometry, and
 * in the remote folder itself.
 */
#include "support/main_window_fixture.h"
#include "support/remote_folder.h"
#include "support/small_file_system.h"
#include "support/sync_services.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include "app/sync/sync_handlers.h"
#include "app/sync/sync_window.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <QQmlProperty>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

using app::MainWindow;
using nlohmann::json;

namespace {

// The whole road from the one-click page through the window's own buttons to the server
// and back, with the real handlers, the real event loop and the test bed.
class SyncWindowFlowTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        services_ =
            fresh_sync_services(*opened, std::make_shared<SshManager>(SshConfig{}, folder_.path()));
        services_.upload_sessions = 1;
        // Backups go to a remote folder of their own, apart from the upload target, so they cannot
        // turn up among the compared files.
        services_.backup_base = backups_.text();
        app::install_sync_handlers(window(), services_);
        app::install_sync_window_handlers(
            window(), {services_, std::make_shared<std::optional<ServerInfo>>(), nullptr});
        const json profiles = json::array({{{"name", "测试服务器"},
                                            {"host", bed_["SSH_HOST"]},
                                            {"port", bed_["SSH_PORT"]},
                                            {"user", bed_["SSH_USER"]},
                                            {"password", bed_["SSH_PASSWORD"]}}});
        // Held until SetUp returns, so the three writes below happen under one lock.
        auto guard = services_.database->lock();
        // The pairs must all deduce to the same type, const char* with std::string, or the braced
        // list would not compile. The two path keys are the ones under which a compare saves its
        // folders.
        for (const auto& [key, value] :
             {std::pair{"ssh_profiles", profiles.dump()},
              std::pair{"config.sftp_local_path", local_.path().string()},
              std::pair{"config.sftp_remote_path", remote_.text()}}) {
            ASSERT_TRUE(db::repositories::set_config(guard.connection(), key, value));
        }
    }

    bool wait_for_status(const std::string& prefix) {
        return QTest::qWaitFor([&] { return status().starts_with(prefix); }, 60'000);
    }
    std::string status() const { return window_->get_sync_status().toStdString(); }
    // Tells whether an item exists, without failing when it does not; meant for parts that come
    // and go with the state, such as the disconnect button or the progress bar.
    bool present(const char* name) {
        return find_item(view().contentItem(), QString::fromUtf8(name)) != nullptr;
    }
    // Lets the scene render after a change, so that the next click is aimed at items already
    // created and laid out.
    void settle() { ASSERT_TRUE(wait_for_frames(view())); }

    // Opens the window from the one-click page and connects with its profile when not yet.
    void open_connected() {
        click(item("syncStepButton"));
        settle();
        // Closing the window does not end the connection, so when a test opens it repeatedly only
        // the first round logs in.
        if (!window().get_ssh_connected()) {
            click(item("connectButton"));
            ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
            settle();
        }
    }

    // "对比", "全选", "上传选中" through the window's buttons, with `between` run after the
    // compare; returns once the upload's re-compare is shown.
    void compare_and_upload_all(const std::function<void()>& between = {}) {
        click(item("compareButton"));
        ASSERT_TRUE(wait_for_status("对比完成")) << status();
        settle();
        // An empty std::function converts to false, so the default argument skips this step.
        if (between) {
            between();
        }
        click(item("selectAllButton"));
        settle();
        click(item("uploadSelectedButton"));
        // Checked before waiting: if the click had started nothing, the condition below would hold
        // at once and the helper would return as though an upload had finished.
        ASSERT_TRUE(window().get_sync_uploading());
        // Both flags are needed. The window stays busy during the compare that follows an upload,
        // so waiting for the uploading flag alone could return before the list has been replaced.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !window().get_sync_uploading() && !window().get_sync_busy(); }, 60'000))
            << status();
        settle();
    }

    // Files whose names begin with the upload's temporary prefix, anywhere below the folder.
    static std::size_t temporaries(const std::filesystem::path& folder) {
        std::size_t found = 0;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
            found += item.path().filename().string().starts_with(".velmora-upload-") ? 1 : 0;
        }
        return found;
    }

    Testbed bed_;
    TempDir folder_;
    TempDir local_;
    // Built from bed_, which therefore has to be declared above the remote folders.
    RemoteFolder remote_{bed_};
    RemoteFolder backups_{bed_};
    app::SyncServices services_;
};

TEST_F(SyncWindowFlowTest, OpenConnectCompareTickAFolderAndUpload) {
    for (int i = 0; i < 12; ++i) {
        write_file(local_ / fmt::format("docs/page{:02}.html", i), fmt::format("page {}", i));
    }
    // One page already exists on the server with other content, so the 12 differences are 11
    // missing pages and 1 changed page.
    remote_.write("docs/page00.html", "old page 0");
    show();
    window().set_seo_step(4);
    settle();

    click(item("syncStepButton"));
    settle();
    ASSERT_TRUE(window().get_sync_window_visible());
    EXPECT_EQ(status(), "就绪，点击「对比」开始");
    EXPECT_EQ(QQmlProperty::read(item("profileLabel"), "text").toString(), "测试服务器");

    click(item("connectButton"));
    ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
    settle();
    EXPECT_TRUE(present("disconnectButton"));

    click(item("compareButton"));
    ASSERT_TRUE(wait_for_status("对比完成：共 12 项差异")) << status();
    settle();
    // The files are listed by path, whatever order the folder was read in.
    std::vector<std::string> listed;
    for (const app::FileRow& row : window().get_sync_file_rows()) {
        // Folder rows have an empty path and are skipped. The two-digit names make text order
        // equal to number order, so page02 comes before page10.
        if (!row.path.isEmpty()) {
            listed.push_back(row.path.toStdString());
        }
    }
    ASSERT_EQ(listed.size(), 12u);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << listed.front();
    // Closed and opened again, the window shows the same list under what the compare said.
    const std::string compared = status();
    click(item("syncCloseButton"));
    settle();
    click(item("syncStepButton"));
    settle();
    EXPECT_EQ(status(), compared);
    EXPECT_EQ(window().get_sync_diff_count(), 12);
    EXPECT_EQ(QQmlProperty::read(item("syncStatusText"), "text").toString().toStdString(),
              compared);
    // Tick the folder "docs" by its box: all its files.
    QQuickItem* folder_box = nullptr;
    // Walks the whole item tree and keeps the check box of a "fileRow" with an empty path, which
    // marks a folder; "docs" is the only one here. The std::function type lets the lambda call
    // itself by name.
    std::function<void(QQuickItem*)> find_folder = [&](QQuickItem* at) {
        if (at->objectName() == "fileRow" && at->property("path").toString().isEmpty()) {
            folder_box = find_item(at, "fileRowCheck");
        }
        for (QQuickItem* child : at->childItems()) {
            find_folder(child);
        }
    };
    find_folder(view().contentItem());
    ASSERT_NE(folder_box, nullptr);
    click(folder_box);
    settle();
    EXPECT_EQ(window().get_sync_selected_count(), 12);
    EXPECT_EQ(QQmlProperty::read(item("selectionCounter"), "text").toString(), "已选 12 / 12 项");

    click(item("uploadSelectedButton"));
    // From here to the disabled step button, the checks need the upload to be still running; the
    // wait for the final status comes only after them.
    EXPECT_TRUE(window().get_sync_uploading());
    settle();
    EXPECT_TRUE(present("uploadProgressBar"));
    EXPECT_TRUE(status().starts_with("上传中 ")) << status();

    // Closed mid-upload: the one-click page shows the upload in its deploy panel.
    click(item("syncCloseButton"));
    settle();
    EXPECT_FALSE(window().get_sync_window_visible());
    EXPECT_TRUE(present("deployMessageRow"));
    EXPECT_TRUE(present("deployProgressRow"));
    EXPECT_FALSE(item("syncStepButton")->isEnabled());

    ASSERT_TRUE(wait_for_status("上传完成，文件已同步")) << status();
    EXPECT_FALSE(window().get_deploy_busy());
    EXPECT_EQ(window().get_deploy_status_text(), "上传完成，文件已同步");
    settle();
    EXPECT_TRUE(item("syncStepButton")->isEnabled());
    EXPECT_EQ(read_file(remote_ / "docs/page07.html"), "page 7");
}

TEST_F(SyncWindowFlowTest, AFailedUploadKeepsNamingItsFilesAndReasonsAfterTheRecompare) {
    // A small file system that the upload fills, as the remote root of one case.
    const SmallFileSystem small_disk(remote_ / "small", "256k");
    ASSERT_TRUE(small_disk.mounted()) << small_disk.error();
    const auto& small = small_disk.path();

    // One failing upload. The two steps are stored as functions so that they run inside the loop,
    // after the local folder has been emptied, and not while the table is being built.
    struct Case {
        const char* name;
        std::function<void()> prepare;     // before the window opens
        std::string remote_root;           // the "远程" field
        std::function<void()> between;     // after the compare
        std::vector<std::string> expected; // the status, line by line
    };
    // With their folder and separators the six names make a reason of about 260 characters, long
    // enough to put the status text's wrapping to the test.
    const std::vector<std::string> pages = {
        "product-catalogue-page-alpha.html",   "product-catalogue-page-bravo.html",
        "product-catalogue-page-charlie.html", "product-catalogue-page-delta.html",
        "product-catalogue-page-echo.html",    "product-catalogue-page-foxtrot.html"};
    std::string page_list;
    for (const auto& page : pages) {
        // The separator goes before each name except the first. The second pair of parentheses
        // builds a std::string first; without it, two character pointers would be added, which
        // does not compile.
        page_list += (page_list.empty() ? "" : "、") + ("readonly/" + page);
    }
    const std::vector<Case> cases = {
        {"read-only folder",
         [&] {
             for (const auto& page : pages) {
                 remote_.write("readonly/" + page, "old");
                 write_file(local_ / "readonly" / page, "the new page");
             }
             // Comes after the writes, because mode 0555 removes the write permission they need.
             // All six pages then fail and all six stay different.
             std::filesystem::permissions(remote_ / "readonly", std::filesystem::perms(0555));
         },
         remote_.text(),
         {},
         {"上传完成: 0 成功, 6 失败，仍剩余 6 项差异", "没有写入权限: " + page_list}},
        {"full disk",
         [&] {
             // 1 << 20 is 1,048,576 bytes, four times the 262,144 of the small file system, so
             // this file cannot fit while the five bytes of small.html can.
             write_file(local_ / "big.bin", std::string(1 << 20, 'b'));
             write_file(local_ / "small.html", "small");
         },
         small.string(),
         {},
         {"上传完成: 1 成功, 1 失败，仍剩余 1 项差异", "服务器磁盘空间不足: big.bin"}},
        {"local file deleted after the compare",
         [&] {
             // remote_ still holds the first case's pages, yet the totals name only this case's
             // two files: files found only on the server are not counted as differences here.
             write_file(local_ / "kept.html", "kept");
             write_file(local_ / "gone.html", "gone");
         },
         remote_.text(),
         [&] { std::filesystem::remove(local_ / "gone.html"); },
         {"上传完成: 1 成功, 1 失败", "本地文件已不存在: gone.html"}},
    };
    show();
    window().set_seo_step(4);
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's files, which would otherwise be counted again. remove_all
        // also deletes the folder itself, so it is created anew.
        std::filesystem::remove_all(local_.path());
        std::filesystem::create_directories(local_.path());
        c.prepare();
        open_connected();
        window().set_sync_remote_path(QString::fromStdString(c.remote_root));
        compare_and_upload_all(c.between);

        // Joins the lines with a newline between them and none at the end, because the status is
        // compared whole and not by its beginning.
        std::string expected;
        for (const auto& line : c.expected) {
            expected += (expected.empty() ? "" : "\n") + line;
        }
        EXPECT_EQ(status(), expected);
        EXPECT_EQ(window().get_deploy_status_text().toStdString(), expected);
        EXPECT_EQ(temporaries(c.remote_root), 0u);
        if (c.expected.size() > 1 && c.expected[1].starts_with("没有写入权限")) {
            // The status wraps within the panel, above the list, and covers no button.
            QQuickItem* text = item("syncStatusText");
            // Each bounding rectangle is in its own item's coordinates, so all of them are mapped
            // to the scene before being compared. Scene y grows downwards: the text lies above the
            // list when its bottom is not greater than the list's top.
            const QRectF shown = text->mapRectToScene(text->boundingRect());
            const QRectF panel =
                item("syncPanel")->mapRectToScene(item("syncPanel")->boundingRect());
            const QRectF list =
                item("fileListFrame")->mapRectToScene(item("fileListFrame")->boundingRect());
            const QRectF compare =
                item("compareButton")->mapRectToScene(item("compareButton")->boundingRect());
            EXPECT_TRUE(panel.contains(shown)) << shown.width() << "x" << shown.height();
            EXPECT_LE(shown.bottom(), list.top());
            EXPECT_FALSE(shown.intersects(compare));
            // The newline in the status already gives two lines, so the long list of names may add
            // at most one more.
            EXPECT_LE(QQmlProperty::read(text, "lineCount").toInt(), 3);
            EXPECT_GE(QQmlProperty::read(text, "lineCount").toInt(), 2);
            screenshot("sync_window_failed_upload");
            // Gives back the write permission, without which the folder's entries could not be
            // deleted by an ordinary account during cleanup.
            std::filesystem::permissions(remote_ / "readonly", std::filesystem::perms(0755));
        }
        // The next case starts from the one-click page, where open_connected() clicks the step
        // button.
        click(item("syncCloseButton"));
        settle();
    }
}

TEST_F(SyncWindowFlowTest, AMissingRemoteFolderIsDeployedInOneCompareAndUpload) {
    write_file(local_ / "index.html", "<h1>home</h1>");
    write_file(local_ / "css/site.css", "body { margin: 0 }");
    // Neither "srv" nor "new-site" is created by the test, so the upload has to make both levels,
    // and "css" below them as well.
    const auto root = remote_ / "srv/new-site";
    show();
    window().set_seo_step(4);
    settle();
    open_connected();
    window().set_sync_remote_path(QString::fromStdString(root.string()));
    click(item("compareButton"));
    ASSERT_TRUE(wait_for_status("对比完成")) << status();
    // Only files count as differences: two files give 2, although folders are lacking too.
    EXPECT_EQ(status(), fmt::format("对比完成：共 2 项差异（远程目录 {} 不存在，上传时将创建）",
                                    root.string()));
    settle();
    click(item("selectAllButton"));
    settle();
    click(item("uploadSelectedButton"));
    ASSERT_TRUE(wait_for_status("上传完成，文件已同步")) << status();
    for (const char* name : {"index.html", "css/site.css"}) {
        EXPECT_EQ(read_file(root / name), read_file(local_ / name)) << name;
    }
}

} // namespace
