#include "app/main_window.h"
#include "server/ssh_manager.h"
#include "storage/repositories.h"
#include "support/loopback_port.h"
#include "support/stub_tools.h"
#include "support/testbed.h"
#include "web_page_test.h"

#include <QTest>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The protection page of the running program beside its other windows, with two saved
// profiles: A reaches the test bed, B names a port where nothing answers. Whatever window
// connects, every one of them names the same server, and the page's commands reach no other.
class OpsOneServerLive : public WebPageTest {
protected:
    OpsOneServerLive() : WebPageTest(page_helpers(20000), 60000) {}

    void SetUp() override {
        WebPageTest::SetUp();
        const json a = {{"id", "a"},
                        {"name", "A 服务器"},
                        {"host", bed_["SSH_HOST"]},
                        {"port", bed_["SSH_PORT"]},
                        {"user", bed_["SSH_USER"]},
                        {"password", bed_["SSH_PASSWORD"]}};
        json b = a;
        b["id"] = "b";
        b["name"] = "B 服务器";
        b["port"] = std::to_string(closed_.port());
        {
            auto guard = page().webview_state().db->lock();
            ASSERT_TRUE(db::repositories::set_config(guard.connection(), "ssh_profiles",
                                                     json::array({a, b}).dump()));
        }
        ASSERT_TRUE(page().open_ops());
        eval_ok("await opsReady; return null;");
        original_ = read_file(bed_["NGINX_CONF"]);
    }

    void TearDown() override {
        // Puts the test bed's configuration back should a step have changed it.
        if (read_file(bed_["NGINX_CONF"]) != original_) {
            SshManager manager(bed_.password_login(), temp_.path());
            auto session = manager.open_session();
            ASSERT_TRUE(session);
            EXPECT_TRUE(ssh_manager::test_and_apply_config(*session, bed_["OPENRESTY"],
                                                           bed_["NGINX_CONF"], original_));
        }
        WebPageTest::TearDown();
    }

    app::MainWindow& window() { return page().window(); }

    // Connects profile A from the compare-and-upload window, as the user would there.
    void connect_a_in_compare_window() {
        window().open_sync_window();
        while (window().get_ssh_profile_label() != "A 服务器") {
            window().select_ssh_profile(1);
        }
        window().ssh_connect();
        ASSERT_TRUE(WebConsoleHarness::wait_until(
            [&] { return window().get_sync_status() == "SSH 已连接"; }, 30000))
            << window().get_sync_status().toStdString();
        window().close_sync_window();
    }

    // The top bar: the chosen profile, its state and the server connected instead.
    json top_bar() {
        return eval_ok("return [text('.ssh-pill'), text('.ssh-state'), text('.ssh-other')];");
    }

    Testbed bed_;
    LoopbackPort closed_;
    std::string original_;
};

} // namespace

TEST_F(OpsOneServerLive, ACommandForTheChosenServerNeverReachesTheOneConnectedElsewhere) {
    EXPECT_EQ(eval_ok("selectProfile(1); return text('#fwFrame .ops-row');"), "类型检测未连接");
    connect_a_in_compare_window();

    // The page follows the connect made elsewhere, and names the server it connected.
    EXPECT_EQ(eval_ok("await until(() => text('.ssh-other') !== ''); return null;"), nullptr);
    EXPECT_EQ(top_bar(), json({"B 服务器 ▼", "未连接", "当前连接: A 服务器"}));
    // The one-click page's deploy panel shows the connection the compare window made.
    EXPECT_TRUE(window().get_ssh_connected());
    screenshot("ops_two_profiles_one_connected");

    // A blacklist entry for B's server is refused on the host, naming both servers; A's
    // configuration stays as it was.
    const std::string refusal = "页面所选的服务器 「B 服务器」(" + bed_["SSH_USER"] + "@" +
                                bed_["SSH_HOST"] + ":" + std::to_string(closed_.port()) +
                                ") 未连接，当前连接的是另一台服务器 " + bed_["SSH_USER"] + "@" +
                                bed_["SSH_HOST"] + ":" + bed_["SSH_PORT"] +
                                "。操作已拒绝，没有发往任何服务器；请先连接所选服务器。";
    EXPECT_EQ(eval_ok("openPxBlacklistModal(); type('#pxBlIp', '192.0.2.66');"
                      "click('[data-action=pxBlAdd]');"
                      "await until(() => text('.ops-error-text') !== '');"
                      "return text('.ops-error-text');"),
              "失败: " + refusal);
    EXPECT_EQ(read_file(bed_["NGINX_CONF"]), original_);
    // So is a firewall rule, sent past the page's own check, and nothing reaches ufw.
    StubTools stubs(bed_);
    EXPECT_EQ(eval_error("await serverInvoke('ops_exec_cmd', {op: 'bl_add', type: 'ufw',"
                         "  args: {from: '192.0.2.66'}}); return null;"),
              refusal);
    EXPECT_TRUE(stubs.calls("ufw").empty());

    // Choosing A shows it connected.
    EXPECT_EQ(eval_ok("closeModal('errorModal'); selectProfile(0);"
                      "return [text('.ssh-pill'), text('.ssh-state'), text('.ssh-other')];"),
              json({"A 服务器 ▼", "已连接", ""}));
    screenshot("ops_two_profiles_connected_one_chosen");

    // A failed connect of B, made on the page, leaves nothing connected in any window.
    eval_ok("selectProfile(1); await doConnect(); await until(() => !OPS._connecting);"
            "closeModal('errorModal'); return null;");
    EXPECT_EQ(top_bar(), json({"B 服务器 ▼", "未连接", ""}));
    EXPECT_FALSE(page().state().ssh->is_connected());
    EXPECT_TRUE(WebConsoleHarness::wait_until([&] { return !window().get_ssh_connected(); }, 5000));
    window().open_sync_window();
    EXPECT_FALSE(window().get_ssh_connected());
    window().close_sync_window();
}

TEST_F(OpsOneServerLive, AnUnreadableFirewallCheckSaysItFailedAndOffersNoInstall) {
    StubTools stubs(bed_);
    // ufw answers with far more than any status: the probe is given up on, not read.
    stubs.answer("ufw.status", std::string(100 << 20, 'x'));
    eval_ok("selectProfile(0); await doConnect(); await until(() => !OPS._connecting);"
            "return null;");
    EXPECT_EQ(eval_ok("return [OPS.firewall.fwType, text('#fwFrame .tag')];"),
              json({"__error", "检测失败"}));
    EXPECT_EQ(eval_ok("return text('#fwFrame .fw-error');"),
              "防火墙检测失败: SSH 错误: 服务器输出过大（超过 8 MiB），已中止");
    EXPECT_EQ(eval_ok("return document.querySelectorAll('[data-action=installFirewall]').length;"),
              0);

    // Asked again with ufw answering, the page shows what the probe found.
    stubs.answer("ufw.status", "Status: inactive\n");
    EXPECT_EQ(eval_ok("await detectFirewall(); return text('#fwFrame .tag');"), "ufw ✗ 未启用");
}

TEST_F(OpsOneServerLive, ANewProxyBlacklistEntryShowsWhenItWasAdded) {
    eval_ok("selectProfile(0); await doConnect(); await until(() => !OPS._connecting);"
            "document.querySelectorAll('.toast').forEach(t => t.remove()); return null;");
    const json row = eval_ok("openPxBlacklistModal(); type('#pxBlIp', '192.0.2.67');"
                             "type('#pxBlNote', '扫描'); click('[data-action=pxBlAdd]');"
                             "await until(() => text('#pxBlTable').includes('192.0.2.67'));"
                             "return [...document.querySelectorAll('#pxBlTable tbody td')]"
                             "  .map(td => td.textContent);");
    ASSERT_EQ(row.size(), 5u) << row;
    EXPECT_EQ(row[0], "192.0.2.67");
    EXPECT_EQ(row[2], "扫描");
    const std::string added = row[3];
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                    .match(QString::fromStdString(added))
                    .hasMatch())
        << added;
    // The time is kept in the configuration: a sync reads it back.
    EXPECT_NE(read_file(bed_["NGINX_CONF"]).find("deny 192.0.2.67;  # 扫描 # " + added),
              std::string::npos);
    EXPECT_EQ(eval_ok("await syncProxyConfig(); return OPS.proxy.ipBlacklist[0].added_at;"), added);
}
