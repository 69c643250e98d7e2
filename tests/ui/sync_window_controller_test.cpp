/*
 * Checks what the sync window's callbacks do to the window's fields, the stored settings and the
 * SSH manager's configuration. Both sets of handlers are installed on the same services, so a test
 * can prepare the database, the cells or the manager, fire a callback and look at every side of
 * the result. Opening the window loads profiles and folders from the store; connecting and
 * comparing then work from what the window shows. Those two actions end later through the event
 * loop, so their tests wait for the final status instead of reading it at once.
 */
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/main_window_fixture.h"
#include "support/scoped_environment.h"
#include "support/sync_services.h"
#include "support/temp_dir.h"

#include "app/sync/sync_handlers.h"
#include "app/sync/sync_window.h"
#include "platform/secret_store.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <nlohmann/json.hpp>

using app::MainWindow;
using nlohmann::json;

namespace {

// The compare-and-upload window's frame handlers on a real database file, driven through
// the window's callbacks. Nothing here reaches a server.
class SyncWindowControllerTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        // A fatal failure here keeps the test body from running, so no test works with services
        // that have no database.
        ASSERT_TRUE(opened) << opened.error().to_string();
        services_ = fresh_sync_services(*opened, ssh_);
        app::install_sync_handlers(window(), services_);
        app::install_sync_window_handlers(
            window(), {services_, std::make_shared<std::optional<ServerInfo>>(), nullptr});
    }

    void store(const std::string& key, const std::string& value) {
        // The guard lives only as long as this helper, so the database is free again before a
        // callback reads it.
        auto guard = services_.database->lock();
        ASSERT_TRUE(db::repositories::set_config(guard.connection(), key, value));
    }

    // The port is text because a number is not accepted as one: the opening test below stores 2200
    // and sees "22".
    static json profile(const std::string& host, const std::string& user = "deploy") {
        return {{"name", ""}, {"host", host}, {"port", "22"}, {"user", user}, {"password", ""}};
    }

    std::string status() const { return window_->get_sync_status().toStdString(); }

    // The order of these members matters. The environment variable and the manager are initialised
    // from the paths of the directories, so the directories must be declared above them.
    TempDir folder_;
    TempDir config_home_;
    ScopedEnvironment config_variable_{"XDG_CONFIG_HOME", config_home_.path().string()};
    std::shared_ptr<SshManager> ssh_ = std::make_shared<SshManager>(SshConfig{}, folder_.path());
    app::SyncServices services_;
};

TEST_F(SyncWindowControllerTest, StepsRoundTheProfilesFromWhereverItStands) {
    // Starting from index "from" among "profiles" entries, a move by "step" must land on "to". An
    // index of -1 means that no profile is chosen.
    struct Case {
        int profiles;
        std::int32_t from;
        int step;
        std::int32_t to;
    };
    // The target is the sum wrapped into the range: 2 + 1 = 3 becomes 0 of three, and 0 - 1
    // becomes 2. Stepping back from -1 gives -2, which wraps to 1 and not to the last profile. A
    // single profile steps onto itself.
    const Case cases[] = {
        {3, 2, 1, 0}, {3, 0, -1, 2}, {3, 1, 1, 2}, {3, -1, 1, 0}, {3, -1, -1, 1}, {1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.profiles << " profiles, " << c.from << " by " << c.step);
        services_.profiles->clear();
        for (int i = 0; i < c.profiles; ++i) {
            // Each host ends in its index plus one, so the host shown proves which profile filled
            // the fields, not just which index was set.
            services_.profiles->push_back(profile(fmt::format("192.0.2.{}", i + 1)));
        }
        *services_.profile_index = c.from;
        window().select_ssh_profile(c.step);
        EXPECT_EQ(*services_.profile_index, c.to);
        EXPECT_EQ(window().get_ssh_profile_index(), c.to);
        EXPECT_EQ(window().get_ssh_host().toStdString(), fmt::format("192.0.2.{}", c.to + 1));
    }

    // Without profiles nothing moves and nothing is shown.
    services_.profiles->clear();
    *services_.profile_index = -1;
    // A marker text: any attempt to show a profile would overwrite it.
    window().set_ssh_profile_label("kept");
    window().select_ssh_profile(1);
    EXPECT_EQ(*services_.profile_index, -1);
    EXPECT_EQ(window().get_ssh_profile_label(), "kept");
}

TEST_F(SyncWindowControllerTest, OpeningShowsTheFirstProfileWithItsFieldsAndTheStoredForm) {
    // The first entry has no name or user and the second no port or password, so opening has to
    // fill gaps. A missing name becomes user@host, and a missing user becomes root.
    const json stored = json::array(
        {{{"id", "a1"}, {"host", "192.0.2.7"}, {"port", 2200}, {"password", "legacy plain"}},
         {{"name", "备用"}, {"host", "192.0.2.8"}, {"user", "web"}}});
    store("ssh_profiles", stored.dump());
    window().open_sync_window();

    EXPECT_TRUE(window().get_sync_window_visible());
    EXPECT_EQ(window().get_ssh_profile_index(), 0);
    EXPECT_EQ(window().get_ssh_profile_label(), "root@192.0.2.7");
    EXPECT_EQ(window().get_ssh_host(), "192.0.2.7");
    EXPECT_EQ(window().get_ssh_port(), "22"); // a number is no port text
    EXPECT_EQ(window().get_ssh_user(), "root");
    EXPECT_EQ(window().get_ssh_password(), "legacy plain");
    // Compared as parsed values, so spacing does not matter. The defaults used for the fields must
    // not leak into this form: the numeric port and the absent keys stay as they were stored.
    EXPECT_EQ(json::parse(window().get_ssh_profiles_json().toStdString()), stored);
    EXPECT_FALSE(window().get_ssh_connected());
    EXPECT_EQ(status(), "就绪，点击「对比」开始");

    window().select_ssh_profile(1);
    EXPECT_EQ(window().get_ssh_profile_label(), "备用");
    EXPECT_EQ(window().get_ssh_user(), "web");
    // The second profile has no password, so the field must be emptied rather than keep the one
    // from the first.
    EXPECT_EQ(window().get_ssh_password(), "");
}

TEST_F(SyncWindowControllerTest, AnUnreadableListOpensWithNoProfileAndKeepsTheFields) {
    // An empty value, an object instead of a list, text that does not parse and an empty list all
    // have to end in the same state.
    for (const char* row : {"", "{\"host\":\"192.0.2.1\"}", "not json", "[]"}) {
        SCOPED_TRACE(row);
        store("ssh_profiles", row);
        // Set again in every round, so each input has to clear the label and index itself while
        // leaving the host alone.
        window().set_ssh_host("192.0.2.99");
        window().set_ssh_profile_label("old");
        window().set_ssh_profile_index(3);
        window().open_sync_window();
        EXPECT_EQ(window().get_ssh_profile_index(), -1);
        EXPECT_EQ(window().get_ssh_profile_label(), "");
        EXPECT_EQ(window().get_ssh_host(), "192.0.2.99");
        EXPECT_EQ(*services_.profile_index, -1);
    }
}

// The window opens on the profile of the server connected now (tests/integration/window);
// without a connection on the first, whatever the fields and the mark showed before.
TEST_F(SyncWindowControllerTest, ReopeningWithoutAConnectionStartsAtTheFirstProfile) {
    store("ssh_profiles",
          json::array({profile("192.0.2.1"), profile("192.0.2.2", "a"), profile("192.0.2.2", "b")})
              .dump());
    // The first host matches two profiles, the second matches none and the last is empty. None of
    // them may influence which profile is chosen.
    for (const char* host : {"192.0.2.2", "192.0.2.9", ""}) {
        SCOPED_TRACE(host);
        window().set_ssh_host(host);
        window().set_ssh_connected(true);
        window().open_sync_window();
        EXPECT_EQ(window().get_ssh_profile_index(), 0);
        // The manager is not connected, so no position shows as connected.
        EXPECT_FALSE(window().get_ssh_connected());
    }
}

TEST_F(SyncWindowControllerTest, FoldersComeFromTheStoreAndAnEmptyLocalOneFallsBack) {
    // Neither folder has been stored by the test yet, so the local one comes from the output
    // folder and the remote one from its default.
    window().set_output_dir("/srv/site_optimized");
    window().open_sync_window();
    EXPECT_EQ(window().get_sync_local_path(), "/srv/site_optimized");
    EXPECT_EQ(window().get_sync_remote_path(), "/var/www/html");

    // The first start stores an empty local folder: the output folder is shown all the same.
    store("config.sftp_local_path", "");
    store("config.sftp_remote_path", "/srv/www/site");
    window().open_sync_window();
    EXPECT_EQ(window().get_sync_local_path(), "/srv/site_optimized");
    EXPECT_EQ(window().get_sync_remote_path(), "/srv/www/site");

    // Once a local folder is stored, it wins over the output folder.
    store("config.sftp_local_path", "/home/me/site_optimized");
    window().open_sync_window();
    EXPECT_EQ(window().get_sync_local_path(), "/home/me/site_optimized");
}

TEST_F(SyncWindowControllerTest, OpeningKeepsARunningActionAndResetsAnEndedOne) {
    {
        // The inner scope releases the lock before the window is opened, since that callback
        // empties this same cell.
        std::lock_guard lock(services_.cells.collapsed->mutex);
        services_.cells.collapsed->value = {"css"};
    }
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "ended");
        // This flag is the only input that differs between the two rounds. The sync flags are set
        // in both, so they alone cannot mark an action as running.
        window().set_deploy_busy(running);
        window().set_sync_busy(true);
        window().set_sync_uploading(true);
        window().set_upload_progress(40);
        window().set_deploy_progress(40);
        window().set_sync_status("上传中 2/5 (40%), 0 失败");
        window().open_sync_window();
        EXPECT_EQ(window().get_sync_busy(), running);
        EXPECT_EQ(window().get_sync_uploading(), running);
        EXPECT_EQ(window().get_upload_progress(), running ? 40 : 0);
        EXPECT_EQ(window().get_deploy_progress(), running ? 40 : 0);
        EXPECT_EQ(status(), running ? "上传中 2/5 (40%), 0 失败" : "就绪，点击「对比」开始");
        std::lock_guard lock(services_.cells.collapsed->mutex);
        // The set is filled once, before the loop, so it is the round with a running action that
        // proves folding is reset even then.
        EXPECT_TRUE(services_.cells.collapsed->value.empty());
    }
}

TEST_F(SyncWindowControllerTest, ConnectNeedsHostAndUserAndChangesNothingWithout) {
    // A copy taken beforehand, to show that a refused connect leaves the manager's target
    // untouched.
    const SshConfig before = *ssh_->get_config();
    for (const auto& [host, user] : {std::pair{"", "root"}, std::pair{"192.0.2.1", ""}}) {
        window().set_ssh_host(host);
        window().set_ssh_user(user);
        // Cleared in each round, so the message has to come from this call and not from the one
        // before.
        window().set_sync_status({});
        window().ssh_connect();
        EXPECT_EQ(status(), "请先选择SSH配置");
        EXPECT_EQ(*ssh_->get_config(), before);
    }
}

TEST_F(SyncWindowControllerTest, ConnectHandsTheFieldsAndSwitchesToTheManager) {
    // A closed loopback port: the connect fails at once.
    window().set_ssh_host("127.0.0.1");
    window().set_ssh_user("deploy");
    window().set_ssh_password("pw");
    // The leading space makes the text invalid as a port, so the default of 22 is used instead of
    // 1.
    window().set_ssh_port(" 1");
    window().set_sync_delete_remote(true);
    window().ssh_connect();
    EXPECT_EQ(status(), "正在连接SSH...");
    // Read without waiting: the fields are handed over before the callback returns, and only the
    // result of the connect comes later.
    const SshConfig config = *ssh_->get_config();
    EXPECT_EQ(config.host, "127.0.0.1");
    EXPECT_EQ(config.port, 22); // " 1" is no port
    EXPECT_EQ(config.username, "deploy");
    EXPECT_EQ(config.auth, SshAuthType::Password);
    EXPECT_EQ(config.password, "pw");
    EXPECT_TRUE(config.sync_delete);
    EXPECT_TRUE(config.backup_before);
    EXPECT_FALSE(config.auto_upload);
    // The wait processes events, which lets the result reach the window. It ends as soon as the
    // text matches; 30 seconds is only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().starts_with("SSH连接失败: "); }, 30'000))
        << status();
}

TEST_F(SyncWindowControllerTest, ASealedPasswordReachesTheFieldPlainAndNoLogLine) {
    // Capturing starts before the password is sealed, so the final check covers every step of this
    // test.
    LogCapture log;
    // The process id makes the text differ between runs, and the non-ASCII part shows that such
    // passwords survive sealing and unsealing.
    const std::string plain = "s3cret-口令-" + std::to_string(::getpid());
    auto sealed = secret_store::seal(plain);
    ASSERT_TRUE(sealed);
    // The prefix marks the value as sealed, but the rest cannot be unsealed. It must therefore end
    // as an error and not be taken for a plain password.
    const std::string damaged =
        std::string(secret_store::sealed_prefix) + "AAAAAAAAAAAAAAAAAAAAAAAA";
    json first = profile("192.0.2.1");
    first["password"] = *sealed;
    json second = profile("192.0.2.2");
    second["password"] = damaged;
    store("ssh_profiles", json::array({first, second}).dump());

    window().open_sync_window();
    EXPECT_EQ(window().get_ssh_password().toStdString(), plain);
    // The stored form stays sealed.
    EXPECT_EQ(window().get_ssh_profiles_json().toStdString().find(plain), std::string::npos);

    // A password that cannot be unsealed is told, and never sent in its place.
    const SshConfig before = *ssh_->get_config();
    window().select_ssh_profile(1);
    EXPECT_EQ(window().get_ssh_password(), "");
    const std::string unreadable = "该 SSH 配置保存的密码无法解密，请在配置中重新输入密码后再连接";
    EXPECT_EQ(status(), unreadable);
    // Cleared so that the second check proves connecting reports the problem itself, rather than
    // finding the text left by the selection.
    window().set_sync_status({});
    window().ssh_connect();
    EXPECT_EQ(status(), unreadable);
    EXPECT_EQ(*ssh_->get_config(), before);

    window().select_ssh_profile(1); // round to the first again, then try to log in with it
    window().ssh_connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().starts_with("SSH连接失败: "); }, 30'000))
        << status();
    // Checked only after the attempt has ended, so lines logged while connecting are searched too.
    EXPECT_EQ(log.text().find(plain), std::string::npos);
}

TEST_F(SyncWindowControllerTest, CompareAndUploadStopWhenTheManagerTargetsAnotherProfile) {
    store("ssh_profiles", json::array({profile("192.0.2.1"), profile("192.0.2.2")}).dump());
    window().open_sync_window();
    window().set_sync_local_path("/tmp");
    SshConfig elsewhere;
    elsewhere.host = "192.0.2.2";
    elsewhere.username = "deploy";
    // The window shows the first profile while the manager is set to the second, which is the
    // mismatch both actions have to notice.
    ASSERT_TRUE(ssh_->set_config(elsewhere));
    {
        std::lock_guard diff_lock(services_.cells.diff->mutex);
        // One difference, and it is selected, so the upload cannot be stopped merely for having
        // nothing to send.
        services_.cells.diff->value = {DiffEntry{"a.html", 1, 0, DiffKind::Added}};
        std::lock_guard selected_lock(services_.cells.selected->mutex);
        services_.cells.selected->value = {true};
    }
    const std::string refused = "当前连接不是所选的SSH配置，请先点击「连接」";
    // Both callbacks must refuse in the same way and leave no busy flag set, because no action has
    // started.
    for (const auto& act : {&MainWindow::sync_compare, &MainWindow::sync_upload_selected}) {
        window().set_sync_status({});
        (window().*act)();
        EXPECT_EQ(status(), refused);
        EXPECT_EQ(window().get_deploy_status_text().toStdString(), refused);
        EXPECT_FALSE(window().get_sync_busy());
        EXPECT_FALSE(window().get_sync_uploading());
        EXPECT_FALSE(window().get_deploy_busy());
    }
    // The port and the user count as much as the host.
    for (const auto& [port, user] :
         {std::pair{std::uint16_t{2222}, "deploy"}, std::pair{std::uint16_t{22}, "root"}}) {
        // The host now equals the one shown, so a single field differs each time: port 2222
        // against 22, then user root against deploy.
        SshConfig near = elsewhere;
        near.host = "192.0.2.1";
        near.port = port;
        near.username = user;
        ASSERT_TRUE(ssh_->set_config(near));
        window().set_sync_status({});
        window().sync_compare();
        EXPECT_EQ(status(), refused);
    }
}

TEST_F(SyncWindowControllerTest, CompareGoesOnWhenTheFoldersCannotBeStoredAndSaysSo) {
    LoopbackPort closed; // nothing listens: the connect is refused at once
    SshConfig config;
    config.host = "127.0.0.1";
    config.port = closed.port();
    config.username = "deploy";
    ASSERT_TRUE(ssh_->set_config(config));
    // The trigger makes only the inserts of the folder keys fail, and its text can be recognised
    // later in the status and the log. The lock taken here ends with the statement, before the
    // compare needs the database.
    services_.database->lock()->exec(
        "CREATE TRIGGER refuse_folders BEFORE INSERT ON app_config "
        "WHEN NEW.key LIKE 'config.sftp_%' BEGIN SELECT RAISE(ABORT, '只读数据库'); END");
    LogCapture log;
    window().set_sync_local_path("/tmp/site");
    window().sync_compare();
    // The busy flag is cleared when the action ends, so the status read below is the final one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().get_sync_busy(); }, 20'000));
    EXPECT_TRUE(status().starts_with("SSH连接失败: ")) << status();
    // The failed save is added on a second line and does not hide why the connection failed.
    EXPECT_TRUE(status().ends_with("\n同步目录未能保存: 数据库错误: 只读数据库")) << status();
    EXPECT_EQ(window().get_deploy_status_text().toStdString(), status());
    EXPECT_TRUE(log.contains("[ERROR] 保存 config.sftp_local_path 失败: 数据库错误: 只读数据库"))
        << log.text();
}

TEST_F(SyncWindowControllerTest, DisconnectForgetsTheConnectedProfile) {
    // Only the marks say "connected" here; the manager never was. Disconnecting must clear them
    // all the same.
    services_.connected_profile_index->value = 1;
    window().set_ssh_connected(true);
    window().set_ssh_status("Debian 12 (ubuntu) - openresty");
    window().ssh_disconnect();
    EXPECT_EQ(services_.connected_profile_index->value, -1);
    EXPECT_FALSE(window().get_ssh_connected());
    EXPECT_EQ(window().get_ssh_status(), "");
    EXPECT_EQ(status(), "SSH 已断开");
    EXPECT_FALSE(ssh_->is_connected());
}

TEST_F(SyncWindowControllerTest, CloseOnlyHidesTheWindow) {
    window().set_sync_window_visible(true);
    // Closing must leave the last result readable. Resetting the status is the job of opening, as
    // tested above.
    window().set_sync_status("对比完成：共 2 项差异");
    window().close_sync_window();
    EXPECT_FALSE(window().get_sync_window_visible());
    EXPECT_EQ(status(), "对比完成：共 2 项差异");
}

} // namespace
