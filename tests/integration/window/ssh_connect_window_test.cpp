/*
 * Drives the SSH actions of a live main window against a running sshd and checks what the window,
 * the SSH manager and the stored profile index report afterwards. SetUp hands one SshManager and
 * one database to the window's handlers, and protection_page() builds a second set of handles on
 * the same objects, so a connect made through either entry shows in the other. Tests that use
 * profiles store them with open_with() first, then call an action and wait for a status text,
 * because logins finish on a worker. The window's flag, ssh_->is_connected() and the connected
 * profile index must agree, with -1 meaning that no profile is connected.
 */
#include "support/loopback_port.h"
#include "support/main_window_fixture.h"
#include "support/remote_folder.h"
#include "support/sshd_instance.h"
#include "support/sync_services.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include "app/sync/sync_handlers.h"
#include "app/sync/sync_window.h"
#include "server/ops_commands.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <QQmlProperty>
#include <nlohmann/json.hpp>

using app::MainWindow;
using nlohmann::json;

namespace {

// The window's connect, disconnect and profile steps against the test bed, with the real
// event loop and the real SSH manager.
class SshConnectWindowTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        // The services share the pointer held in ssh_, so a test can inspect or reconfigure the
        // very connection that the handlers use.
        services_ = fresh_sync_services(*opened, ssh_);
        services_.upload_sessions = 1;
        app::install_sync_handlers(window(), services_);
        // server_info_ points to an optional that the handlers share: the tests see it filled by a
        // connect and emptied by a disconnect without asking the window.
        app::install_sync_window_handlers(window(), {services_, server_info_, nullptr});
    }

    // A profile of the test bed's account: by password, or by key.
    json bed_profile(const std::string& name, const std::string& password) const {
        return {{"name", name},
                {"host", bed_["SSH_HOST"]},
                {"port", bed_["SSH_PORT"]},
                {"user", bed_["SSH_USER"]},
                {"password", password}};
    }

    // The profiles must be in the database before the window opens, because the window shows them
    // from there. The inner block ends the database guard first, so open_sync_window() does not
    // run with this thread still holding it.
    void open_with(const json& profiles) {
        {
            auto guard = services_.database->lock();
            ASSERT_TRUE(
                db::repositories::set_config(guard.connection(), "ssh_profiles", profiles.dump()));
        }
        window().open_sync_window();
    }

    // The protection page's handles on the window's own connection and database.
    ops_commands::OpsHandles protection_page() const {
        // The two rule configs are new, default-made objects on each call. The other three handles
        // are the fixture's own shared pointers, which is why a command run on this page changes
        // the state behind the window's marks.
        ops_commands::OpsHandles page;
        page.ssh = ssh_;
        page.server_rules = std::make_shared<GuardConfig>();
        page.server_info = server_info_;
        page.proxy_rules = std::make_shared<GuardConfig>();
        page.db = services_.database;
        return page;
    }

    // Matches only the beginning, since some statuses end in text that varies, such as the reason
    // after "SSH连接失败: ". The wait keeps the event loop running, which lets a worker's result reach
    // the window, and gives false after 30 seconds.
    bool wait_for_status(const std::string& prefix) {
        return QTest::qWaitFor([&] { return status().starts_with(prefix); }, 30'000);
    }
    std::string status() const { return window_->get_sync_status().toStdString(); }
    // Zero-based position of the connected profile, or -1 for none. The cell is shared with the
    // handlers, so it is read under its mutex.
    std::int32_t connected_position() {
        std::lock_guard lock(services_.connected_profile_index->mutex);
        return services_.connected_profile_index->value;
    }

    Testbed bed_;
    // Must stay declared before ssh_, whose initializer already calls folder_.path(); members are
    // initialised in declaration order.
    TempDir folder_;
    // Begins with an empty SshConfig, so the login settings come from the window's profile or
    // fields, or from the test itself.
    std::shared_ptr<SshManager> ssh_ = std::make_shared<SshManager>(SshConfig{}, folder_.path());
    std::shared_ptr<std::optional<ServerInfo>> server_info_ =
        std::make_shared<std::optional<ServerInfo>>();
    app::SyncServices services_;
};

TEST_F(SshConnectWindowTest, ConnectShowsTheServerOnlyForTheConnectedProfile) {
    open_with(json::array(
        {bed_profile("一号", bed_["SSH_PASSWORD"]), bed_profile("二号", bed_["SSH_PASSWORD"])}));
    // The argument is a step, not a position: with two profiles, +1 goes from 0 to 1 and -1 goes
    // back to 0, so the label is "一号" again.
    window().select_ssh_profile(1);
    window().select_ssh_profile(-1);
    ASSERT_EQ(window().get_ssh_profile_label(), "一号");
    window().ssh_connect();
    // The login runs on a worker: the window is not held while it does.
    EXPECT_EQ(status(), "正在连接SSH...");
    EXPECT_FALSE(window().get_ssh_connected());
    ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
    EXPECT_TRUE(window().get_ssh_connected());
    EXPECT_TRUE(window().get_ssh_status().endsWith(" (ubuntu) - openresty"))
        << window().get_ssh_status().toStdString();
    EXPECT_EQ(connected_position(), 0);

    // Both profiles have the same host, port, user and password and differ only in name. The flag
    // still turns false here, so it follows the connected profile's position and not merely the
    // server's address.
    window().select_ssh_profile(1);
    EXPECT_FALSE(window().get_ssh_connected());
    window().select_ssh_profile(-1);
    EXPECT_TRUE(window().get_ssh_connected());
    // Closing and reopening finds the connected host again.
    window().close_sync_window();
    window().open_sync_window();
    EXPECT_EQ(window().get_ssh_profile_index(), 0);
    EXPECT_TRUE(window().get_ssh_connected());

    // Nothing is awaited after this call: the status, the flag, the manager and the index must all
    // have changed by the time it returns.
    window().ssh_disconnect();
    EXPECT_EQ(status(), "SSH 已断开");
    EXPECT_FALSE(window().get_ssh_connected());
    EXPECT_FALSE(ssh_->is_connected());
    EXPECT_EQ(connected_position(), -1);
}

TEST_F(SshConnectWindowTest, AFailedConnectLeavesNoProfileConnected) {
    open_with(json::array({bed_profile("好", bed_["SSH_PASSWORD"]), bed_profile("坏", "wrong")}));
    window().ssh_connect();
    ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();

    // The second profile reaches the same server and account with a wrong password, so the login
    // itself fails, while the first profile's connection was still up before the attempt.
    window().select_ssh_profile(1);
    window().ssh_connect();
    ASSERT_TRUE(wait_for_status("SSH连接失败: ")) << status();
    EXPECT_FALSE(window().get_ssh_connected());
    // The manager holds the failed profile's settings now: it is not connected, and the
    // first profile no longer shows as connected either.
    EXPECT_FALSE(ssh_->is_connected());
    EXPECT_EQ(connected_position(), -1);
    window().select_ssh_profile(-1);
    EXPECT_FALSE(window().get_ssh_connected());
}

TEST_F(SshConnectWindowTest, AProfileWithAKeyPathLogsInWithTheKey) {
    // The password given here is wrong, so this login can succeed only through the key. The second
    // profile has an empty password and names its key file under "key_path" instead of "keyPath";
    // both spellings must work.
    json with_key = bed_profile("密钥", "not the password");
    with_key["keyPath"] = bed_["SSH_KEY"];
    json with_other_spelling = bed_profile("密钥2", "");
    with_other_spelling["key_path"] = bed_["SSH_KEY"];
    open_with(json::array({with_key, with_other_spelling}));
    for (int position : {0, 1}) {
        SCOPED_TRACE(position);
        // The window opens on position 0, so only the second round has to move.
        if (position == 1) {
            window().select_ssh_profile(1);
        }
        window().ssh_connect();
        ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
        EXPECT_EQ(ssh_->get_config()->auth, SshAuthType::KeyFile);
        // Ends this round's connection, so the next profile has to log in by itself.
        window().ssh_disconnect();
    }
}

TEST_F(SshConnectWindowTest, ARefusedCompareStartsNoLoginOnTheManagersServer) {
    // The manager stays set to a second server, as a connect from the protection page leaves
    // it, while the window shows the test bed's profile.
    TempDir server;
    const std::uint16_t port = LoopbackPort().port();
    SshdInstance other(bed_, port, bed_["SSH_HOST_KEY"], server.path(), "other");
    ASSERT_TRUE(other.started());
    // Takes the test bed's own login and changes only the port, so the same account is used on the
    // second server.
    SshConfig elsewhere = bed_.password_login();
    elsewhere.port = port;
    ASSERT_TRUE(ssh_->set_config(elsewhere));
    ASSERT_TRUE(ssh_->connect());

    TempDir local;
    RemoteFolder remote(bed_);
    write_file(local / "page.html", "p");
    open_with(json::array({bed_profile("测试", bed_["SSH_PASSWORD"])}));
    window().set_sync_local_path(QString::fromStdString(local.path().string()));
    window().set_sync_remote_path(QString::fromStdString(remote.text()));
    // Counts the "Connection from" entries in the second server's log, reading the log afresh on
    // each call. Searching on from at + 1 moves past the match just counted, so a log with two
    // entries gives 2.
    const auto logins = [&] {
        const std::string log = other.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("Connection from"); at != std::string::npos;
             at = log.find("Connection from", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t before = logins();
    // The manager's connect above must have left at least one entry. This proves that the log
    // records connections, without which an unchanged count later would mean nothing.
    ASSERT_GE(before, 1u);

    window().sync_compare();
    EXPECT_EQ(status(), "当前连接不是所选的SSH配置，请先点击「连接」");
    EXPECT_FALSE(window().get_sync_busy());
    // Leaves time for a login started by mistake to reach the second server's log. Compared at
    // once, the count could be equal simply because the worker had not got there yet.
    QTest::qWait(300);
    EXPECT_EQ(logins(), before);

    // After "连接" the compare goes to the shown server.
    window().ssh_connect();
    ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
    window().sync_compare();
    ASSERT_TRUE(wait_for_status("对比完成")) << status();
    EXPECT_EQ(window().get_sync_diff_count(), 1);
    // Still the old count after a connect and a full compare, so both went to the profile's server
    // and not to the one the manager was set to before.
    EXPECT_EQ(logins(), before);
}

TEST_F(SshConnectWindowTest, TheMainWindowConnectRunsOnAWorkerAndFillsTheServerInfo) {
    window().set_ssh_host(QString::fromStdString(bed_["SSH_HOST"]));
    window().set_ssh_port(QString::fromStdString(bed_["SSH_PORT"]));
    window().set_ssh_user(QString::fromStdString(bed_["SSH_USER"]));
    window().set_ssh_password(QString::fromStdString(bed_["SSH_PASSWORD"]));
    window().protection_ssh_connect();
    EXPECT_FALSE(window().get_ssh_connected()); // the call returned before the login
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window().get_status_text() == "SSH 连接成功"; }, 30'000))
        << window().get_status_text().toStdString();
    EXPECT_TRUE(window().get_ssh_connected());
    ASSERT_TRUE(server_info_->has_value());
    EXPECT_EQ((*server_info_)->os_type, "ubuntu");

    window().protection_ssh_disconnect();
    // Unlike ssh_disconnect(), this disconnect is awaited through the status text before the flag
    // and the server info are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().get_status_text() == "SSH 已断开"; }, 5'000));
    EXPECT_FALSE(window().get_ssh_connected());
    EXPECT_FALSE(server_info_->has_value());

    // Host, port and user stay in their fields, so the password alone makes the second login fail.
    window().set_ssh_password("wrong");
    window().protection_ssh_connect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window().get_status_text().startsWith("SSH 连接失败: "); }, 30'000))
        << window().get_status_text().toStdString();
    EXPECT_FALSE(window().get_ssh_connected());
}

TEST_F(SshConnectWindowTest, EveryMarkFollowsConnectsAndFailedConnectsOfTheProtectionPage) {
    const ops_commands::OpsHandles page = protection_page();
    const json login = {{"host", bed_["SSH_HOST"]},
                        {"port", bed_.ssh_port()},
                        {"user", bed_["SSH_USER"]},
                        {"password", bed_["SSH_PASSWORD"]}};
    json wrong = login;
    wrong["password"] = "wrong";
    show();
    window().set_seo_step(4);
    // Reads the text from the QML item instead of a window property, so the check also covers the
    // binding that puts the state on the page.
    const auto deploy_mark = [&] {
        return QQmlProperty::read(item("connectionText"), "text").toString().toStdString();
    };
    const auto mark_becomes = [&](const std::string& text) {
        return QTest::qWaitFor([&] { return deploy_mark() == text; }, 10'000);
    };
    ASSERT_EQ(deploy_mark(), "未连接");

    // Connected in the compare window; the window closed again.
    open_with(json::array({bed_profile("测试床", bed_["SSH_PASSWORD"])}));
    window().ssh_connect();
    ASSERT_TRUE(wait_for_status("SSH 已连接")) << status();
    window().close_sync_window();
    ASSERT_TRUE(mark_becomes("已连接"));

    // A failed connect on the protection page drops the shared connection: every mark says so.
    ASSERT_FALSE(ops_commands::handle_ops_command("ops_ssh_connect", wrong, page).ok());
    EXPECT_TRUE(mark_becomes("未连接")) << deploy_mark();
    EXPECT_FALSE(window().get_ssh_connected());
    window().open_sync_window();
    EXPECT_FALSE(window().get_ssh_connected());
    window().close_sync_window();

    // A connect there to the profile's server shows on the one-click page, and the compare
    // window shows that profile connected.
    ASSERT_TRUE(ops_commands::handle_ops_command("ops_ssh_connect", login, page).ok());
    EXPECT_TRUE(mark_becomes("已连接")) << deploy_mark();
    window().open_sync_window();
    EXPECT_TRUE(window().get_ssh_connected());
    // The login carried a host, port and user but no profile name, so position 0 can only have
    // been found by matching those against the stored profiles.
    EXPECT_EQ(connected_position(), 0);

    ASSERT_TRUE(ops_commands::handle_ops_command("ops_ssh_disconnect", json::object(), page).ok());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window().get_ssh_connected(); }, 10'000));
    EXPECT_EQ(connected_position(), -1);
}

// Two profiles on one host, told apart by their ports: a connect made on the protection page
// to the second shows on the one-click page even though the compare window last showed the
// first, and the compare window opens on the connected one.
TEST_F(SshConnectWindowTest, TheMarksFollowTheConnectedServerNotTheProfileShownLast) {
    const ops_commands::OpsHandles page = protection_page();
    json elsewhere = bed_profile("别处", bed_["SSH_PASSWORD"]);
    // Only the port sets this profile apart from the second one. It is stored as text, and the
    // connect to it further down is expected to fail.
    elsewhere["port"] = std::to_string(LoopbackPort().port());
    open_with(json::array({elsewhere, bed_profile("测试床", bed_["SSH_PASSWORD"])}));
    ASSERT_EQ(window().get_ssh_profile_label(), "别处");
    window().close_sync_window();
    show();
    window().set_seo_step(4);
    const auto deploy_mark = [&] {
        return QQmlProperty::read(item("connectionText"), "text").toString().toStdString();
    };

    const json login = {{"host", bed_["SSH_HOST"]},
                        {"port", bed_.ssh_port()},
                        {"user", bed_["SSH_USER"]},
                        {"password", bed_["SSH_PASSWORD"]}};
    ASSERT_TRUE(ops_commands::handle_ops_command("ops_ssh_connect", login, page).ok());
    EXPECT_TRUE(QTest::qWaitFor([&] { return deploy_mark() == "已连接"; }, 10'000))
        << deploy_mark();
    // No profile is selected by hand between the connect and this opening: the window must move
    // from "别处" at position 0 to the connected profile at position 1.
    window().open_sync_window();
    EXPECT_EQ(window().get_ssh_profile_label(), "测试床");
    EXPECT_TRUE(window().get_ssh_connected());
    window().close_sync_window();

    // The other profile's connect, failing there, leaves every mark unconnected.
    json refused = login;
    // Host, user and password stay those of the login that worked, so the failure comes from the
    // port alone.
    refused["port"] = elsewhere["port"];
    ASSERT_FALSE(ops_commands::handle_ops_command("ops_ssh_connect", refused, page).ok());
    EXPECT_TRUE(QTest::qWaitFor([&] { return deploy_mark() == "未连接"; }, 10'000))
        << deploy_mark();
    window().open_sync_window();
    EXPECT_FALSE(window().get_ssh_connected());
}

} // namespace
