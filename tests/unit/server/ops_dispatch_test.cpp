/*
 * Sends ops commands by name through a fixture and compares the reply or error text, without
 * needing a real server. Each test builds its own OpsFixture and prepares the state behind
 * ops.handles, such as the rule sets and the server facts, which the commands then read. Replies
 * are compared as text, so the order of keys counts as well. The check that a command is meant for
 * the connected server is called directly with arguments and a connection.
 */
#include "server/ops_call.h"
#include "support/loopback_port.h"
#include "support/ops_fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Splits at any whitespace, so the blanks between joined literals make no empty entries. The
// braces pick the constructor from two iterators, since iterators are not strings.
std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

// A command may fail here for lack of a connection; what it may not do is answer that its name is
// unknown.
TEST(OpsDispatch, EveryCommandNameReachesItsHandler) {
    LoopbackPort closed;
    SshConfig config;
    config.host = "127.0.0.1";
    config.port = closed.port();
    OpsFixture ops(config);
    // The lookup of the public address is pointed at the loopback port as well, so the test does
    // not depend on an outside service.
    ops.handles.public_ip.services = {"http://127.0.0.1:" + std::to_string(closed.port())};

    // The page's commands in the order they are compared, and the connection-source command
    // of our own after the host facts.
    const std::vector<std::string> names = words(
        "ops_ssh_status ops_ssh_connect ops_ssh_disconnect "
        "ops_server_detect ops_install_engine ops_install_status ops_reinstall_engine "
        "ops_proxy_detect "
        "ops_firewall_detect ops_firewall_enable ops_firewall_install ops_exec_cmd "
        "ops_firewall_delete ops_firewall_apply "
        "ops_public_ip ops_listening_ports ops_ssh_source "
        "ops_sync_from_host ops_locations ops_bl_add ops_bl_remove ops_bl_list ops_wl_add "
        "ops_wl_remove ops_wl_list ops_wl_save ops_ip_detail ops_rl_add ops_rl_remove ops_rl_list "
        "ops_ssh_load_profiles ops_ssh_save_profiles ops_check ops_publish "
        "ops_proxy_wl_list ops_proxy_wl_add ops_proxy_wl_remove ops_proxy_bl_list "
        "ops_proxy_bl_add ops_proxy_bl_remove ops_proxy_rl_list ops_proxy_rl_add "
        "ops_proxy_rl_remove ops_proxy_config_apply ops_proxy_config_preview ops_proxy_sync "
        "ops_proxy_config_count");
    // A blank forgotten between two literals would fuse two names into one, and the count would
    // reveal it.
    ASSERT_EQ(names.size(), 47u);
    for (const std::string& name : names) {
        const CommandResult reply = ops.run(name);
        EXPECT_FALSE(!reply.ok() && reply.message().starts_with("未知运维命令")) << name;
    }
    // The published list must hold the same names in the same order, so a command added in one
    // place but not in the other shows up here.
    const auto listed = ops_commands::command_names();
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), names);
}

TEST(OpsDispatch, OnlyExactNamesAreKnown) {
    OpsFixture ops;
    // Differences in case, a trailing blank, the bare prefix and an empty name are all refused;
    // nothing is trimmed or folded before comparing.
    for (std::string name : {"ops_x", "OPS_SSH_STATUS", "ops_ssh_status ", "ops_", ""}) {
        EXPECT_EQ(ops.error(name), "未知运维命令: " + name);
    }
}

TEST(OpsDispatch, StatusBeforeAnyConnectIsEmpty) {
    OpsFixture ops;
    // Lists without entries appear as empty arrays and an undetected system as an empty string, so
    // a reader finds all keys from the start. The keys are in alphabetical order, as
    // nlohmann::json sorts them by default.
    EXPECT_EQ(ops.text("ops_ssh_status"),
              R"({"blacklist":[],"connected":false,"locations":[],"proxy_locations":[],)"
              R"("rate_rules":[],"server_type":"","whitelist":[]})");
}

TEST(OpsDispatch, StatusShowsTheRuleSetsAndTheDetectedOs) {
    OpsFixture ops;
    ops.handles.server_rules->locations = {"/", "/api"};
    // The values stand in the order address, note, location, while the reply sorts its keys and
    // puts the location before the note.
    ops.handles.server_rules->blacklist = {{"1.2.3.4", "scan", "/"}};
    ops.handles.server_rules->whitelist = {{"10.0.0.1", "", "*"}};
    ops.handles.server_rules->rate_rules = {{"/api", 10, 20, "per_ip", ""}};
    ops.handles.proxy_rules->locations = {"/shop"};
    ServerInfo info;
    info.os_type = "ubuntu";
    *ops.handles.server_info = info;
    // server_type is the os_type of the detected server and is shown although connected is false.
    // Of the proxy's rules, this reply carries just the locations.
    EXPECT_EQ(ops.text("ops_ssh_status"),
              R"({"blacklist":[{"ip":"1.2.3.4","location":"/","note":"scan"}],)"
              R"("connected":false,"locations":["/","/api"],"proxy_locations":["/shop"],)"
              R"("rate_rules":[{"burst":20,"ip_scope":"per_ip","path":"/api","rate":10,)"
              R"("target_ip":""}],"server_type":"ubuntu",)"
              R"("whitelist":[{"ip":"10.0.0.1","location":"*","note":""}]})");
}

TEST(OpsDispatch, RemoteCommandsNeedAConnectionFirst) {
    OpsFixture ops;
    for (const char* name : {"ops_listening_ports", "ops_ip_detail", "ops_ssh_source"}) {
        // The address goes to all three commands, so a complaint about a missing argument cannot
        // take the place of the one about the connection.
        EXPECT_EQ(ops.error(name, {{"ip", "1.2.3.4"}}), "请先连接 SSH") << name;
    }
}

TEST(OpsDispatch, ProxyListsCountAndPreviewAnswerFromMemory) {
    OpsFixture ops;
    for (const char* name : {"ops_proxy_wl_list", "ops_proxy_bl_list", "ops_proxy_rl_list"}) {
        EXPECT_EQ(ops.text(name), "[]") << name;
    }
    // The counts come from the proxy's rule set, which is still empty here, and automatic applying
    // is on from the start.
    EXPECT_EQ(ops.text("ops_proxy_config_count"),
              R"({"auto_apply":true,"blacklist":0,"block_count_today":0,"rate_rules":0,)"
              R"("total_config_count":0,"whitelist":0})");
    ops.handles.proxy_rules->whitelist = {{"10.0.0.1", "", "/api"}};
    ops.handles.proxy_rules->rate_rules = {{"/api", 5, 7, "per_ip", ""}};
    // Unlike the status reply, these lists keep the keys in their own order, with the address,
    // then the note, then the location.
    EXPECT_EQ(ops.text("ops_proxy_wl_list"), R"([{"ip":"10.0.0.1","note":"","location":"/api"}])");
    EXPECT_EQ(ops.text("ops_proxy_rl_list"),
              R"([{"path":"/api","rate":5,"burst":7,"ip_scope":"per_ip","target_ip":""}])");
    EXPECT_EQ(ops.text("ops_proxy_config_preview"), ops.handles.proxy_rules->serialize());
    // Applying reaches for the server, so it is refused here although the rules to apply are
    // already in memory.
    EXPECT_EQ(ops.error("ops_proxy_config_apply"), "请先连接 SSH");
}

// A command names the server it is meant for; only the connected one (host, port and user
// alike) runs it, and a refusal names both servers.
TEST(OpsDispatch, ACommandNamingAnotherServerIsRefusedNamingBoth) {
    SshConfig connected;
    connected.host = "192.0.2.10";
    connected.port = 2222;
    connected.username = "ops";
    // The ending shared by the refusals that recognized the target; it names the connected server
    // as user@host:port.
    const std::string other = "，当前连接的是另一台服务器 ops@192.0.2.10:2222。"
                              "操作已拒绝，没有发往任何服务器；请先连接所选服务器。";
    const struct {
        const char* name;
        json args;
        // Empty means that the command may run on the connected server.
        std::optional<std::string> refusal;
    } cases[] = {
        {"no server named", json::object(), std::nullopt},
        {"arguments that are no object", json::array({1}), std::nullopt},
        {"the connected one",
         {{"ssh_target", {{"host", "192.0.2.10"}, {"port", 2222}, {"user", "ops"}}}},
         std::nullopt},
        {"its port as text",
         {{"ssh_target",
           {{"host", "192.0.2.10"}, {"port", "2222"}, {"user", "ops"}, {"name", "甲"}}}},
         std::nullopt},
        {"another port",
         {{"ssh_target", {{"host", "192.0.2.10"}, {"port", 22}, {"user", "ops"}, {"name", "乙"}}}},
         "页面所选的服务器 「乙」(ops@192.0.2.10:22) 未连接" + other},
        {"another host",
         {{"ssh_target", {{"host", "192.0.2.11"}, {"port", 2222}, {"user", "ops"}}}},
         "页面所选的服务器 ops@192.0.2.11:2222 未连接" + other},
        {"another user, root when none is named",
         {{"ssh_target", {{"host", "192.0.2.10"}, {"port", 2222}}}},
         "页面所选的服务器 root@192.0.2.10:2222 未连接" + other},
        {"no host",
         {{"ssh_target", {{"port", 2222}, {"user", "ops"}}}},
         "无法确认页面所选的服务器，已拒绝在当前连接的服务器 ops@192.0.2.10:2222 上执行"},
        {"no port number",
         {{"ssh_target", {{"host", "192.0.2.10"}, {"port", "x"}}}},
         "无法确认页面所选的服务器，已拒绝在当前连接的服务器 ops@192.0.2.10:2222 上执行"},
        {"no object",
         {{"ssh_target", "192.0.2.10"}},
         "无法确认页面所选的服务器，已拒绝在当前连接的服务器 ops@192.0.2.10:2222 上执行"},
    };
    // A port sent as the text "2222" equals the number, and a missing user counts as root, which
    // differs from "ops" here. A target that is present but lacks a host, a readable port or the
    // form of an object is refused, not treated like one that was left out.
    for (const auto& c : cases) {
        EXPECT_EQ(ops_commands::other_server_refusal(c.args, connected), c.refusal) << c.name;
    }
}

TEST(OpsDispatch, DisconnectAnswersOkAndKeepsTheServerInfo) {
    OpsFixture ops;
    *ops.handles.server_info = ServerInfo{};
    // Disconnecting without a connection is no error.
    EXPECT_EQ(ops.text("ops_ssh_disconnect"), R"({"ok":true})");
    // The server facts outlive the connection; ops_ssh_status takes its server_type from them.
    EXPECT_TRUE(ops.handles.server_info->has_value());
}

} // namespace
