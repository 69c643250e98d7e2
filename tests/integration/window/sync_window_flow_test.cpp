#include "support/main_window_fixture.h"
#include "support/remote_folder.h"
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
        services_.backup_base = backups_.text();
        app::install_sync_handlers(window(), services_);
        app::install_sync_window_handlers(
            window(), {services_, std::make_shared<std::optional<ServerInfo>>(), nullptr});
        const json profiles = json::array({{{"name", "测试服务器"},
                                            {"host", bed_["SSH_HOST"]},
                                            {"port", bed_["SSH_PORT"]},
                                            {"user", bed_["SSH_USER"]},
                                            {"password", bed_["SSH_PASSWORD"]}}});
        auto guard = services_.database->lock();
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
    bool present(const char* name) {
        return find_item(view().contentItem(), QString::fromUtf8(name)) != nullptr;
    }
    void settle() { QTest::qWait(50); }

    Testbed bed_;
    TempDir folder_;
    TempDir local_;
    RemoteFolder remote_{bed_};
    RemoteFolder backups_{bed_};
    app::SyncServices services_;
};

TEST_F(SyncWindowFlowTest, OpenConnectCompareTickAFolderAndUpload) {
    for (int i = 0; i < 12; ++i) {
        write_file(local_ / fmt::format("docs/page{:02}.html", i), fmt::format("page {}", i));
    }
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
    // Tick the folder "docs" by its box: all its files.
    QQuickItem* folder_box = nullptr;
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

} // namespace
