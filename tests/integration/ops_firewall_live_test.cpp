/*
 * Sends the firewall commands over a real SSH login to stub tools and checks which command lines
 * arrive there, in what order, and what the reply says. A test first sets the answers of the
 * stubs, then runs a command, then reads the recorded calls. Two concerns run through the cases:
 * request values must become exact arguments or be refused before a tool runs, and no step may
 * lock out the current SSH session. The second is why enabling opens ports first, tries a new
 * login afterwards and switches off again if that login fails.
 */
#include "support/ops_fixture.h"
#include "support/stub_tools.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

namespace {

using nlohmann::json;

// Connected to the test bed, whose ufw, firewall-cmd, systemctl and package managers are stubs
// that record their arguments.
class OpsFirewall : public ::testing::Test {
protected:
    Testbed bed;
    OpsFixture ops;
    StubTools stubs{bed};

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
        // Emptied after connecting, so that the exact call lists in the tests hold nothing that
        // the connect itself may have run.
        stubs.clear_calls();
    }

    json exec(const json& request) { return ops.json("ops_exec_cmd", request); }

    // The position of the call in the tool's log, or -1.
    static long position(const std::vector<std::string>& calls, const std::string& call) {
        const auto found = std::find(calls.begin(), calls.end(), call);
        return found == calls.end() ? -1 : found - calls.begin();
    }
};

TEST_F(OpsFirewall, DetectReadsTheStubbedUfw) {
    stubs.answer("ufw", "Status: active\n\nTo    Action    From\n");
    EXPECT_EQ(ops.json("ops_firewall_detect"),
              json({{"installed", true},
                    {"type", "ufw"},
                    {"enabled", true},
                    {"raw", "Status: active\n\nTo    Action    From"}}));
    // A non-zero exit without output is read as not installed, rather than as installed but
    // switched off.
    stubs.answer("ufw", "", 1);
    EXPECT_EQ(ops.json("ops_firewall_detect")["installed"], false);
}

TEST_F(OpsFirewall, EnableOpensTheSshAndWebPortsBeforeSwitchingOn) {
    const json reply = ops.json("ops_firewall_enable");
    EXPECT_EQ(reply["success"], true) << reply;
    const auto calls = stubs.calls("ufw");
    const long enable = position(calls, "ufw --force enable");
    const long ssh = position(calls, "ufw allow " + bed["SSH_PORT"] + "/tcp");
    const long web = position(calls, "ufw allow " + bed["NGINX_PORT"] + "/tcp");
    ASSERT_GE(enable, 0);
    // The lower bound matters: a missing rule has position -1, which would otherwise also count as
    // coming before enable.
    EXPECT_TRUE(ssh >= 0 && ssh < enable) << testing::PrintToString(calls);
    EXPECT_TRUE(web >= 0 && web < enable) << testing::PrintToString(calls);
    EXPECT_NE(reply["output"].get<std::string>().find(bed["SSH_PORT"] + "/tcp"), std::string::npos);
}

TEST_F(OpsFirewall, EnableSwitchesTheFirewallOffWhenANewLoginFails) {
    // Replaces the check for a new login that enable makes after switching on. As it fails here,
    // the firewall just enabled has to be disabled again, and the reply carries its own message
    // instead of the timeout text.
    ops.handles.login_check = [] { return VoidResult(fail(AppError::ssh("连接超时"))); };
    const json reply = ops.json("ops_firewall_enable");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "启用后无法建立新的 SSH 连接，已自动关闭防火墙");
    const auto calls = stubs.calls("ufw");
    EXPECT_LT(position(calls, "ufw --force enable"), position(calls, "ufw --force disable"));
}

TEST_F(OpsFirewall, AFailedAllowNeverSwitchesTheFirewallOn) {
    // The key names the tool and its first argument, so the allow calls fail. One failure has to
    // end the routine, because switching on without the SSH rule could shut the session out.
    stubs.answer("ufw.allow", "ERROR: could not add rule\n", 1);
    const json reply = ops.json("ops_firewall_enable");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(position(stubs.calls("ufw"), "ufw --force enable"), -1);
}

TEST_F(OpsFirewall, InstallEnablesThroughTheSameSafeRoutine) {
    json reply = ops.json("ops_firewall_install", {{"type", "ufw"}});
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["message"], "ufw 安装完成并已启用");
    EXPECT_GE(position(stubs.calls("apt-get"), "apt-get install -y ufw"), 0);
    // This allow call shows that installing also opens the SSH port and does not just switch the
    // firewall on.
    EXPECT_GE(position(stubs.calls("ufw"), "ufw allow " + bed["SSH_PORT"] + "/tcp"), 0);

    // Now the package step works and the switch-on fails. The reply has to keep the two apart:
    // message says that ufw is installed, and error carries ufw's own output.
    stubs.answer("ufw.--force", "ERROR: problem running ufw-init\n", 1);
    reply = ops.json("ops_firewall_install", {{"type", "ufw"}});
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["message"], "ufw 已安装，但启用失败");
    EXPECT_NE(reply["error"].get<std::string>().find("ufw-init"), std::string::npos) << reply;
}

TEST_F(OpsFirewall, TypedOperationsBuildExactlyQuotedFirewallCommands) {
    struct Case {
        json request;
        std::vector<std::string> calls;
    };
    // A template with one gap for the port. It is filled through fmt::runtime because a
    // std::string is not a compile-time format string.
    const std::string tcp_rule =
        R"(rule family="ipv4" source address="10.0.0.0/8" port port="{}" protocol="tcp" accept)";
    // The stubs record arguments after the shell has removed its quoting, so a rich rule appears
    // as plain text. A request without type goes to ufw, and a port without a protocol means tcp.
    // ufw takes 80,443 as one argument, while firewalld gets one rich rule per port within a
    // single command. For firewalld the range 8000:8100 becomes 8000-8100 and the family follows
    // the address. Its rules are added or removed with --permanent, so a reload has to follow
    // before they take effect.
    const Case cases[] = {
        {{{"op", "wl_add"}, {"args", {{"from", "10.0.0.0/8"}}}}, {"ufw allow from 10.0.0.0/8"}},
        {{{"op", "wl_add_port"}, {"args", {{"from", "1.2.3.4"}, {"to", "22/tcp"}}}},
         {"ufw allow from 1.2.3.4 to any port 22 proto tcp"}},
        {{{"op", "wl_del_port"},
          {"type", "ufw"},
          {"args", {{"from", "1.2.3.4"}, {"to", "80,443"}}}},
         {"ufw delete allow from 1.2.3.4 to any port 80,443 proto tcp"}},
        {{{"op", "bl_add_port"}, {"args", {{"from", "2001:db8::/32"}, {"to", "8000:8100/udp"}}}},
         {"ufw prepend deny from 2001:db8::/32 to any port 8000:8100 proto udp"}},
        {{{"op", "bl_del"}, {"args", {{"from", "192.0.2.7"}}}}, {"ufw delete deny from 192.0.2.7"}},
        {{{"op", "wl_add_port"},
          {"type", "firewalld"},
          {"args", {{"from", "10.0.0.0/8"}, {"to", "80,443"}}}},
         {"firewall-cmd --permanent --add-rich-rule=" + fmt::format(fmt::runtime(tcp_rule), "80") +
              " --add-rich-rule=" + fmt::format(fmt::runtime(tcp_rule), "443"),
          "firewall-cmd --reload"}},
        {{{"op", "bl_add_port"},
          {"type", "firewalld"},
          {"args", {{"from", "2001:db8::1"}, {"to", "8000:8100"}}}},
         {R"(firewall-cmd --permanent --add-rich-rule=rule family="ipv6" source address="2001:db8::1" port port="8000-8100" protocol="tcp" reject)",
          "firewall-cmd --reload"}},
        {{{"op", "bl_del"}, {"type", "firewalld"}, {"args", {{"from", "192.0.2.7"}}}},
         {R"(firewall-cmd --permanent --remove-rich-rule=rule family="ipv4" source address="192.0.2.7" reject)",
          "firewall-cmd --reload"}},
    };
    for (const Case& test_case : cases) {
        stubs.clear_calls();
        const json reply = exec(test_case.request);
        EXPECT_EQ(reply, json({{"success", true}, {"stdout", ""}, {"stderr", ""}, {"code", 0}}))
            << test_case.request;
        EXPECT_EQ(stubs.all_calls(), test_case.calls) << test_case.request;
    }
}

TEST_F(OpsFirewall, ADenyGoesFirstAndFallsBackOnlyForAnEmptyRuleList) {
    // ufw gives this answer when there is no rule to go in front of. A plain deny is then enough,
    // because in an empty list it comes first anyway.
    stubs.answer("ufw.prepend", "ERROR: Invalid position '1'\n", 1);
    EXPECT_EQ(exec({{"op", "bl_add"}, {"args", {{"from", "192.0.2.9"}}}})["success"], true);
    EXPECT_EQ(stubs.calls("ufw"), (std::vector<std::string>{"ufw prepend deny from 192.0.2.9",
                                                            "ufw deny from 192.0.2.9"}));

    stubs.clear_calls();
    // Another error must not lead to the plain deny, which would land behind existing allow rules
    // and might never match. The reply passes on the exit code 2 and the output instead.
    stubs.answer("ufw.prepend", "ERROR: Could not update running firewall\n", 2);
    const json reply = exec({{"op", "bl_add"}, {"args", {{"from", "192.0.2.9"}}}});
    EXPECT_EQ(reply, json({{"success", false},
                           {"stdout", "ERROR: Could not update running firewall\n"},
                           {"stderr", ""},
                           {"code", 2}}));
    EXPECT_EQ(stubs.calls("ufw"), std::vector<std::string>{"ufw prepend deny from 192.0.2.9"});
}

TEST_F(OpsFirewall, RefusedOperationsRunNothing) {
    struct Case {
        json request;
        std::string error;
    };
    // The long list has fourteen single ports plus the range 15:16, which counts as two. That
    // makes sixteen, one more than an iptables multiport match takes. 90:80 runs backwards and 0
    // is no usable port. A cmd field is refused even beside a valid op, and the error then quotes
    // the cmd text.
    const Case cases[] = {
        {{{"op", "bl_add"}, {"args", {{"from", "1.2.3.4; reboot"}}}},
         "无效的来源地址: 1.2.3.4; reboot"},
        {{{"op", "bl_add"}, {"args", {{"from", "all"}}}}, "无效的来源地址: all"},
        {{{"op", "wl_add"}, {"args", json::object()}}, "无效的来源地址: "},
        {{{"op", "wl_add_port"}, {"args", {{"from", "1.2.3.4"}, {"to", "80;x"}}}},
         "无效的目标端口: 80;x"},
        {{{"op", "wl_add_port"}, {"args", {{"from", "1.2.3.4"}, {"to", "0"}}}},
         "无效的目标端口: 0"},
        {{{"op", "wl_add_port"}, {"args", {{"from", "1.2.3.4"}, {"to", "90:80"}}}},
         "无效的目标端口: 90:80"},
        {{{"op", "wl_add_port"},
          {"args", {{"from", "1.2.3.4"}, {"to", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15:16"}}}},
         "无效的目标端口: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15:16"},
        {{{"op", "wl_add_port"}, {"args", {{"from", "1.2.3.4"}, {"to", "22/sctp"}}}},
         "无效的目标端口: 22/sctp"},
        {{{"op", "enable"}}, "不支持的防火墙操作: enable"},
        {{{"cmd", "ufw --force disable"}}, "不支持的防火墙操作: ufw --force disable"},
        {{{"op", "wl_add"}, {"cmd", "id"}, {"args", {{"from", "1.2.3.4"}}}},
         "不支持的防火墙操作: id"},
        {{{"op", "wl_add"}, {"type", "iptables"}, {"args", {{"from", "1.2.3.4"}}}},
         "不支持的防火墙类型: iptables"},
    };
    for (const Case& test_case : cases) {
        EXPECT_EQ(ops.error("ops_exec_cmd", test_case.request), test_case.error)
            << test_case.request;
    }
    EXPECT_EQ(stubs.all_calls(), std::vector<std::string>{});
}

TEST_F(OpsFirewall, DeleteSwitchesOffTheNamedFirewallAndApplyDoesNothing) {
    EXPECT_EQ(ops.json("ops_firewall_delete", {{"type", "FIREWALLD"}}),
              json({{"success", true}, {"output", ""}}));
    EXPECT_EQ(ops.json("ops_firewall_delete", {{"type", "firewalld"}})["success"], true);
    EXPECT_EQ(stubs.all_calls(), (std::vector<std::string>{"systemctl disable --now firewalld",
                                                           "ufw --force disable"}));
    // Apply still answers with an empty object once the session is gone, so it does not depend on
    // a connection.
    ops.text("ops_ssh_disconnect");
    EXPECT_EQ(ops.text("ops_firewall_apply"), "{}");
}

// The test bed's session comes from 127.0.0.1 to its SSH port: a deny that covers both never
// reaches the firewall.
TEST_F(OpsFirewall, ADenyThatWouldCutOffTheSessionNeverReachesTheFirewall) {
    const std::string refusal = "该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝";
    EXPECT_EQ(ops.error("ops_exec_cmd", {{"op", "bl_add"}, {"args", {{"from", "127.0.0.0/8"}}}}),
              refusal);
    EXPECT_EQ(
        ops.error("ops_exec_cmd", {{"op", "bl_add_port"},
                                   {"type", "firewalld"},
                                   {"args", {{"from", "127.0.0.1"}, {"to", bed["SSH_PORT"]}}}}),
        refusal);
    EXPECT_EQ(stubs.all_calls(), std::vector<std::string>{});
    // The same range for another port does not touch the session.
    EXPECT_EQ(
        exec({{"op", "bl_add_port"}, {"args", {{"from", "127.0.0.0/8"}, {"to", "80"}}}})["success"],
        true);
}

TEST_F(OpsFirewall, EnableRefusesWhileARuleWouldCutOffTheSession) {
    // A rule that ufw already holds would start to block once the firewall is on. Enable therefore
    // reads the added rules first, quotes the one that covers the session and stops before
    // switching on.
    stubs.answer("ufw.show", "Added user rules (see 'ufw status' for running firewall):\n"
                             "ufw deny from 127.0.0.0/8\n");
    const json reply = ops.json("ops_firewall_enable");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "防火墙中已有的规则「ufw deny from 127.0.0.0/8」会阻断当前 SSH "
                              "连接的来源地址 127.0.0.1，已拒绝启用");
    EXPECT_EQ(position(stubs.calls("ufw"), "ufw --force enable"), -1);
}

TEST_F(OpsFirewall, AFailedSwitchOffAfterAFailedLoginSaysTheFirewallIsStillOn) {
    ops.handles.login_check = [] { return VoidResult(fail(AppError::ssh("连接超时"))); };
    // The longer key singles out the disable call, so switching on still works and the login check
    // is reached. With the firewall left on, the reply has to give the user the command to run by
    // hand.
    stubs.answer("ufw.--force.disable", "ERROR: problem running ufw-init\n", 1);
    const json reply = ops.json("ops_firewall_enable");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["still_enabled"], true);
    EXPECT_EQ(reply["manual_command"], "ufw --force disable");
    // Built from the exit code and the tool's output without its final newline.
    EXPECT_EQ(reply["disable_output"], "(exit code: 1) ERROR: problem running ufw-init");
    EXPECT_NE(reply["error"].get<std::string>().find("防火墙仍处于开启状态"), std::string::npos)
        << reply;
    const auto calls = stubs.calls("ufw");
    EXPECT_LT(position(calls, "ufw --force enable"), position(calls, "ufw --force disable"));
}

} // namespace
