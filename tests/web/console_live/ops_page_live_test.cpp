#include "console/command_table.h"
#include "server/ops_commands.h"
#include "server/ssh_manager.h"
#include "support/heartbeat.h"
#include "support/http_from.h"
#include "support/nginx_workers.h"
#include "support/stub_tools.h"
#include "support/testbed.h"
#include "web_page_test.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The protection page of an offscreen program over the real operations handler, against
// the loopback test bed. Every reply the page receives is kept, to show what reaches it.
class OpsPageLive : public WebPageTest {
protected:
    // The server's answers take their time: generous waits.
    OpsPageLive() : WebPageTest(page_helpers(20000), 60000) {}

    void SetUp() override {
        WebPageTest::SetUp();
        auto real = page().routes().ops;
        page().routes().ops = [this, real](const webview::CommandCall& call) {
            calls_.emplace_back(std::string(call.cmd), call.args);
            auto result = real(call);
            if (result) {
                replies_.push_back(result->ok() ? result->json_text() : result->message());
            }
            return result;
        };
        ASSERT_TRUE(page().open_ops());
        eval_ok("await opsReady; return null;");
    }

    std::vector<json> args_of(const std::string& name) const {
        std::vector<json> found;
        for (const auto& [cmd, args] : calls_) {
            if (cmd == name) {
                found.push_back(args);
            }
        }
        return found;
    }

    // Reloads the page and waits until the new document has started up.
    void reload() {
        eval_ok("window.__beforeReload = true; location.reload(); return null;");
        ASSERT_TRUE(WebConsoleHarness::wait_until(
            [&] {
                const auto outcome = page().eval("return typeof window.__beforeReload;", 1000);
                return outcome.ok && outcome.value == "undefined";
            },
            30000));
        ASSERT_TRUE(page().wait_for_document());
        eval_ok("await opsReady; return null;");
    }

    // Makes the test bed's profile in the dialog, as a user would.
    void make_profile() {
        const std::string fields = json{
            {"host", bed_["SSH_HOST"]},
            {"port", bed_["SSH_PORT"]},
            {"user", bed_["SSH_USER"]},
            {"password",
             bed_["SSH_PASSWORD"]}}.dump();
        eval_ok("const f = " + fields +
                ";"
                "click('.ssh-pill'); click('[data-action=addProfile]');"
                "type('#sshName', '测试床'); type('#sshHost', f.host); type('#sshPort', f.port);"
                "type('#sshUser', f.user); type('#sshPassword', f.password);"
                "click('[data-action=saveSshProfile]');"
                "await until(() => OPS.sshProfiles[0].id); return null;");
    }

    // Makes the profile, connects it and waits until the connect's detection and syncs are done.
    void connect() {
        make_profile();
        // The reads that follow a connect run one after the other on the server: a further
        // command there answers only when they are done.
        eval_ok("await doConnect(); await until(() => !OPS._connecting);"
                "await hostInvoke('ops_listening_ports', {});"
                "document.querySelectorAll('.toast').forEach(t => t.remove()); return null;");
    }

    // Puts the test bed's configuration back as it was.
    void restore(const std::string& original) {
        auto session = page().state().ssh->open_session();
        ASSERT_TRUE(session);
        if (read_file(bed_["NGINX_CONF"]) != original) {
            ASSERT_TRUE(ssh_manager::test_and_apply_config(*session, bed_["OPENRESTY"],
                                                           bed_["NGINX_CONF"], original));
        }
    }

    // Runs a page step that reloads the web server and waits until the reload's workers serve.
    void reloading(const std::string& body) {
        const std::set<int> old_workers = nginx_workers(bed_);
        eval_ok(body);
        wait_for_new_nginx_workers(bed_, old_workers);
    }

    HttpAnswer get_from(const std::string& source) {
        return http_get_from(bed_["NGINX_PORT"], "/", source);
    }

    Testbed bed_;
    std::vector<std::pair<std::string, json>> calls_;
    std::vector<std::string> replies_;
};

} // namespace

TEST_F(OpsPageLive, ProfileFromTheDialogConnectsByItsIdAndSurvivesAReload) {
    make_profile();
    const json connected =
        eval_ok("click('[data-action=doConnect]');"
                "await until(() => toasts().some(t => t.startsWith('已连接: ')));"
                "const shown = toasts().find(t => t.startsWith('已连接: '));"
                "await until(() => !OPS._connecting);"
                "return [shown, text('.ssh-state'), text('.ssh-pill')];");
    ASSERT_TRUE(connected.is_array()) << connected;
    EXPECT_EQ(connected[0].get<std::string>().rfind("已连接: ", 0), 0u);
    EXPECT_NE(connected[0], "已连接: ");
    EXPECT_EQ(connected[1], "已连接");
    EXPECT_EQ(connected[2], "测试床 ▼");
    const auto connects = args_of("ops_ssh_connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].size(), 1u);
    EXPECT_FALSE(connects[0].value("profile_id", "").empty());

    // The stored list holds the password sealed, never as typed.
    {
        auto guard = page().webview_state().db->lock();
        SQLite::Statement query(guard.connection(),
                                "SELECT value FROM app_config WHERE key = 'ssh_profiles'");
        ASSERT_TRUE(query.executeStep());
        EXPECT_EQ(query.getColumn(0).getString().find(bed_["SSH_PASSWORD"]), std::string::npos);
    }

    // After a reload the profile is there and still connected.
    reload();
    EXPECT_EQ(eval_ok("return [text('.ssh-pill'), text('.ssh-state'),"
                      "  OPS.sshProfiles.length];"),
              json::parse(R"(["测试床 ▼", "已连接", 1])"));

    // Saving the dialog with the password field empty keeps the stored password: a new
    // connect still logs in.
    const json again = eval_ok(
        "click('.ssh-gear'); const empty = document.getElementById('sshPassword').value;"
        "click('[data-action=saveSshProfile]');"
        "click('[data-action=doDisconnect]'); await until(() => text('.ssh-state') === '未连接');"
        "document.querySelectorAll('.toast').forEach(t => t.remove());"
        "click('[data-action=doConnect]');"
        "await until(() => toasts().some(t => t.startsWith('已连接: ')) ||"
        "  !!document.getElementById('errorModal'));"
        "return [empty, text('.ssh-state'), text('#errorModal .ops-error-text')];");
    EXPECT_EQ(again, json::parse(R"(["", "已连接", ""])"));
    EXPECT_EQ(args_of("ops_ssh_connect").size(), 2u);

    for (const auto& reply : replies_) {
        EXPECT_EQ(reply.find(bed_["SSH_PASSWORD"]), std::string::npos) << reply;
    }
}

// The user's click waits on the server while the window goes on: the detection's ufw is held
// for three seconds, the UI thread's timer keeps firing and a command that needs no server is
// answered meanwhile.
TEST_F(OpsPageLive, TheWindowKeepsTurningWhileADetectionWaitsOnTheServer) {
    using Clock = WindowTiming::Clock;
    using namespace std::chrono_literals;
    StubTools stubs(bed_);
    connect();
    stubs.hold("ufw");
    const auto release = stubs.release_after("ufw", 3s);
    const WindowTiming timing;

    const auto sent = Clock::now();
    eval_ok("click('[data-action=detectFirewall]'); return null;");
    EXPECT_EQ(eval_ok("return (await hostInvoke('ops_ssh_status', {})).connected;"), true);
    const auto status_at = Clock::now();
    eval_ok("await until(() => [...document.querySelectorAll('.toast')].some("
            "  t => /^(检测到|未检测到)/.test(t.textContent))); return null;");
    const auto detected_at = Clock::now();

    EXPECT_GE(detected_at - sent, 2500ms) << "the detection did not wait for the held ufw";
    EXPECT_LT(status_at, detected_at) << "the status waited for the detection";
    EXPECT_TRUE(timing.kept_turning(sent, detected_at));
}

TEST_F(OpsPageLive, SavedWhitelistAndListeningPortsComeFromTheHost) {
    make_profile();
    eval_ok("await doConnect(); await until(() => !OPS._connecting); return null;");
    const json whitelist = json::parse(R"([
        {"from": "10.0.0.0/8", "to": "所有端口", "note": "内网IP段"},
        {"from": "Anywhere", "to": "22/tcp", "note": "", "protected": true}])");
    eval_ok("OPS.firewall.whitelist = " + whitelist.dump() +
            "; await saveWhitelist(); return null;");
    reload();
    EXPECT_EQ(eval_ok("await until(() => OPS.firewall.whitelist.length === 2);"
                      "return OPS.firewall.whitelist;"),
              whitelist);

    // The picker lists the test bed's web server port.
    const json ports = eval_ok("click('[data-action=openWhitelistModal]'); click('.picker-btn');"
                               "await until(() => document.querySelectorAll('.picker-drop "
                               "input[type=checkbox]').length > 1);"
                               "return [...document.querySelectorAll('.picker-drop "
                               "input[type=checkbox]')].map(b => b.value);");
    ASSERT_TRUE(ports.is_array());
    EXPECT_EQ(ports[0], "所有端口");
    EXPECT_NE(std::find(ports.begin(), ports.end(), json(bed_["NGINX_PORT"])), ports.end())
        << ports;
}

// Connected through the page to the test bed, whose ufw is a stub that records its calls.
TEST_F(OpsPageLive, FirewallRulesFromThePageReachTheStubbedUfw) {
    StubTools stubs(bed_);
    stubs.answer("ufw.status", "Status: active\n\nTo                         Action      From\n"
                               "--                         ------      ----\n"
                               "22/tcp                     ALLOW IN    Anywhere\n");
    make_profile();
    eval_ok("await doConnect(); await until(() => !OPS._connecting); return null;");
    EXPECT_EQ(eval_ok("return text('#fwFrame .ops-row .tag');"), "ufw ✓ 已启用");
    stubs.clear_calls();

    const json added = eval_ok(
        "click('[data-action=openWhitelistModal]'); click('.picker-btn');"
        "await until(() => document.querySelector('.picker-custom'));"
        "const custom = document.querySelector('.picker-custom');"
        "for (const port of ['80', '443']) { custom.value = port;"
        "  custom.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); }"
        "type('#wlIp', '203.0.113.5'); await wlAdd();"
        "return [OPS.firewall.whitelist.filter(e => e.from === '203.0.113.5').map(e => e.to),"
        "  text('#errorModal .ops-error-text')];");
    EXPECT_EQ(added, json::parse(R"([["80", "443"], ""])"));
    // The connect's own sync and attack count may still be under way: only the adds count.
    std::vector<json> adds;
    for (json op : args_of("ops_exec_cmd")) {
        if (op.value("op", "").starts_with("wl_add")) {
            op.erase("ssh_target"); // the connected test bed, as every server command names it
            adds.push_back(op);
        }
    }
    EXPECT_EQ(adds, (std::vector<json>{json::parse(R"({"op": "wl_add_port", "type": "ufw",
                                        "args": {"from": "203.0.113.5", "to": "80"}})"),
                                       json::parse(R"({"op": "wl_add_port", "type": "ufw",
                                        "args": {"from": "203.0.113.5", "to": "443"}})")}));
    std::vector<std::string> calls;
    for (const std::string& call : stubs.calls("ufw")) {
        if (call.starts_with("ufw allow")) {
            calls.push_back(call);
        }
    }
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"ufw allow from 203.0.113.5 to any port 443",
                                               "ufw allow from 203.0.113.5 to any port 80"}));

    // A refused rule leaves the list again; a refused removal keeps its entry.
    stubs.answer("ufw.allow", "ERROR: Bad port\n", 1);
    stubs.answer("ufw.delete", "Could not delete non-existent rule\n", 1);
    const json refused =
        eval_ok("pickerSelections.wl = ['8080']; type('#wlIp', '198.51.100.1'); await wlAdd();"
                "const out = [text('#errorModal .ops-error-text').startsWith('失败: '),"
                "  OPS.firewall.whitelist.some(e => e.from === '198.51.100.1')];"
                "closeModal('errorModal'); await wlRemove('203.0.113.5|80');"
                "out.push(text('#errorModal .ops-error-text').startsWith('失败: '),"
                "  OPS.firewall.whitelist.some(e => e.from === '203.0.113.5' && e.to === '80'));"
                "return out;");
    EXPECT_EQ(refused, json::parse("[true, false, true, true]"));
}

// The proxy lists edit the server's rules through the host; apply writes them into the live
// configuration, which the test bed's web server accepts, and the counts follow.
TEST_F(OpsPageLive, ProxyRulesSyncEditApplyAndCount) {
    const std::string original = read_file(bed_["NGINX_CONF"]);
    make_profile();
    eval_ok("await doConnect(); await until(() => !OPS._connecting); return null;");
    const json flow = eval_ok(R"(
        await syncProxyConfig();
        const out = [OPS.proxy.locations.includes('/')];
        openPxWhitelistModal(); type('#pxWlIp', '127.0.0.0/8'); await pxWlAdd();
        out.push(OPS.proxy.ipWhitelist.map(e => e.ip));
        closeModal('pxWhitelistModal');
        openPxBlacklistModal(); type('#pxBlIp', '192.0.2.5'); type('#pxBlNote', 'scan'); await pxBlAdd();
        out.push(OPS.proxy.ipBlacklist.map(e => e.ip));
        closeModal('pxBlacklistModal');
        openPxRateLimitModal(); await pxRlAdd();
        out.push(OPS.proxy.rateLimitRules.map(r => [r.path, String(r.rate), String(r.burst)]));
        closeModal('pxRateLimitModal');
        await pxWlRemove('127.0.0.0/8', OPS.proxy.ipWhitelist[0].location);
        out.push(OPS.proxy.ipWhitelist.length, OPS.proxy.totalConfigCount);
        document.querySelectorAll('.toast').forEach(t => t.remove());
        await applyProxyConfig();
        await until(() => toasts().length > 0 || !!document.getElementById('errorModal'));
        out.push(text('#errorModal .ops-error-text'), OPS.proxy.totalConfigCount);
        return out;)");
    EXPECT_EQ(flow, json::parse(R"([true, ["127.0.0.0/8"], ["192.0.2.5"], [["/", "10", "20"]], 0,
                                    2, "", 2])"));
    EXPECT_NE(read_file(bed_["NGINX_CONF"]).find("192.0.2.5"), std::string::npos);

    // What the page did goes again, so the next test meets the test bed as it was.
    auto session = page().state().ssh->open_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(ssh_manager::test_and_apply_config(*session, bed_["OPENRESTY"], bed_["NGINX_CONF"],
                                                   original));
}

// What the proxy lists show is what the server does after each step, with no apply pressed: a
// blacklisted address stays refused once a whitelist range covering it follows.
TEST_F(OpsPageLive, ABlacklistedAddressStaysRefusedWhenACoveringWhitelistFollows) {
    const std::string original = read_file(bed_["NGINX_CONF"]);
    connect();
    reloading("await syncProxyConfig();"
              "openPxBlacklistModal(); type('#pxBlIp', '127.0.0.2'); await pxBlAdd();"
              "closeModal('pxBlacklistModal'); return null;");
    reloading("openPxWhitelistModal(); type('#pxWlIp', '127.0.0.0/8'); await pxWlAdd();"
              "closeModal('pxWhitelistModal'); return null;");
    EXPECT_EQ(
        eval_ok("return [OPS.proxy.ipBlacklist.map(e => e.ip), OPS.proxy.ipWhitelist.map(e => "
                "e.ip), text('#errorModal .ops-error-text')];"),
        json::parse(R"([["127.0.0.2"], ["127.0.0.0/8"], ""])"));
    EXPECT_EQ(get_from("127.0.0.2").status, 403);
    EXPECT_EQ(get_from("127.0.0.1").status, 200);
    restore(original);
}

// A limit goes with its rule, also after an apply wrote the rule set.
TEST_F(OpsPageLive, RemovingARateRuleAfterAnApplyLiftsItsLimit) {
    const std::string original = read_file(bed_["NGINX_CONF"]);
    connect();
    eval_ok("await syncProxyConfig(); openPxRateLimitModal();"
            "type('#pxRlRate', '1'); type('#pxRlBurst', '1'); await pxRlAdd();"
            "await applyProxyConfig(); return null;");
    reloading("await pxRlRemove('/', 'per_ip', ''); return null;");
    // The block count is the day's refusals in the shared access log, which earlier tests add to.
    EXPECT_EQ(eval_ok("return [text('#pxRlTable tbody'),"
                      "  text('#pxFrame .ops-badge').replace(/拦截 \\d+ 次/, '拦截 n 次')];"),
              json::parse(R"(["暂无限流规则", "拦截 n 次 · 配置 0 条"])"));
    int refused = 0;
    for (int request = 0; request < 20; ++request) {
        refused += get_from("127.0.0.1").status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);
    restore(original);
}

// Rules that would cut off the SSH session the program works through are refused: the page's
// first hint needs no public-address lookup, and the host refuses again whatever reaches it.
TEST_F(OpsPageLive, RulesThatWouldLockTheOwnerOutAreRefused) {
    const std::string original = read_file(bed_["NGINX_CONF"]);
    StubTools stubs(bed_);
    connect();
    stubs.clear_calls();
    const std::string refusal = "该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝";
    const json hint =
        eval_ok("click('[data-action=openBlacklistModal]');"
                "await until(() => text('#blSshSource').startsWith('127.0.0.1'));"
                "type('#blIp', '127.0.0.0/8'); await blAdd(); return toasts().pop();");
    EXPECT_EQ(hint, "❌ " + refusal);
    screenshot("ops_lockout_hint");
    const json firewall =
        eval_ok("closeModal('fwBlacklistModal'); const direct = [];"
                "for (const args of [{from: '127.0.0.0/8'}, {from: '127.0.0.1', to: '" +
                bed_["SSH_PORT"] +
                "'}]) {"
                "  const op = args.to ? 'bl_add_port' : 'bl_add';"
                "  direct.push(await hostInvoke('ops_exec_cmd', {op, type: 'ufw', args})"
                "    .then(() => 'sent', e => e.message));"
                "}"
                "return [direct, OPS.firewall.blacklist.length];");
    EXPECT_EQ(firewall, json::array({json::array({refusal, refusal}), 0}));
    EXPECT_EQ(stubs.all_calls(), std::vector<std::string>{}) << "nothing reached ufw";

    // The proxy lists have no hint of their own: the host's refusal is shown.
    const json proxy =
        eval_ok("await syncProxyConfig();"
                "openPxBlacklistModal(); type('#pxBlIp', '127.0.0.1'); await pxBlAdd();"
                "return [text('#errorModal .ops-error-text'), OPS.proxy.ipBlacklist];");
    EXPECT_EQ(proxy, json::array({"失败: Nginx 错误: " + refusal, json::array()}));
    screenshot("ops_lockout_refused");
    EXPECT_EQ(read_file(bed_["NGINX_CONF"]), original);
}

// Numbers out of range are refused naming the field, on the page and again on the host.
TEST_F(OpsPageLive, NumbersOutOfRangeAreRefusedOnThePageAndOnTheHost) {
    connect();
    const json refused = eval_ok(R"(
        openPxRateLimitModal(); type('#pxRlRate', 'abc'); await pxRlAdd();
        const out = [toasts().pop()];
        closeModal('pxRateLimitModal');
        click('.ssh-gear'); type('#sshPort', '70000'); click('[data-action=saveSshProfile]');
        out.push(toasts().pop());
        closeModal('sshConfigModal');
        for (const [cmd, args] of [['ops_proxy_rl_add', {location: '/', rate: 'abc'}],
             ['ops_ssh_save_profiles', [{name: 'x', host: '127.0.0.1', port: '70000'}]]]) {
          out.push(await hostInvoke(cmd, args).then(() => 'stored', e => e.message));
        }
        return out;)");
    EXPECT_EQ(refused, json::parse(R"(["速率必须是 1 到 100000 之间的整数: abc",
        "端口必须是 1 到 65535 之间的整数: 70000",
        "速率必须是 1 到 100000 之间的整数: abc",
        "保存 SSH 配置失败: 端口必须是 1 到 65535 之间的整数: 70000"])"));
    EXPECT_TRUE(args_of("ops_proxy_rl_add").size() == 1u)
        << "only the direct call reached the host";
}

// The server refuses new logins once the firewall is on, and the test bed's ufw fails to
// switch off again: the page says the firewall is still on, with the server's answer.
TEST_F(OpsPageLive, AFailedSwitchOffShowsTheFirewallStillOnWithTheServersOutput) {
    StubTools stubs(bed_);
    stubs.answer("ufw.status", "Status: inactive\n");
    stubs.answer("ufw.--force.disable", "ERROR: problem running ufw-init\n", 1);
    page().routes().ops = webview::server_ops_handler([](const webview::IpcContext& context) {
        ops_commands::OpsHandles handles = webview::server_ops_handles(context);
        handles.login_check = [] { return VoidResult(fail(AppError::ssh("连接超时"))); };
        return handles;
    });
    connect();
    EXPECT_EQ(eval_ok("return text('#fwFrame .ops-row .tag');"), "ufw ✗ 未启用");
    const json shown = eval_ok("click('[data-action=enableFirewall]');"
                               "await until(() => document.getElementById('opsAlert'));"
                               "return [text('.ops-alert-title'), text('.ops-alert-text'),"
                               "  text('#fwFrame .ops-row .tag')];");
    EXPECT_EQ(shown,
              json::parse(R"(["⚠️ 自动关闭防火墙失败，防火墙仍处于开启状态",
        "启用后无法建立新的 SSH 连接，防火墙可能正在阻断登录。\n请尽快在服务器控制台手动执行: ufw --force disable\n服务器输出: (exit code: 1) ERROR: problem running ufw-init",
        "ufw ✓ 已启用"])"));
    const auto calls = stubs.calls("ufw");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ufw --force disable"), calls.end());
    screenshot("ops_firewall_still_on");
}
