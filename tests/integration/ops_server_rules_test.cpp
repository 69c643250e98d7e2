/*
 * Runs the server-rule commands against the test bed and checks the result in up to three places:
 * the reply, the rules held in ops.handles.server_rules and the configuration file on disk. Adds
 * and removals change the configuration, and ops_sync_from_host reads it back into memory together
 * with the firewall's output. Most commands need the SSH connection SetUp makes, while the list
 * commands answer without one. TearDown clears the firewall stub files and reinstalls the
 * configuration if it changed.
 */
#include "support/ops_fixture.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using nlohmann::json;

// Connected to the test bed; the live configuration and the firewall stubs are put back as
// they were at the end.
class OpsServerRules : public ::testing::Test {
protected:
    Testbed bed;
    OpsFixture ops;
    std::string original;

    void SetUp() override {
        // Read before connecting, so that TearDown has the real text to compare with even if the
        // connection fails.
        original = read_file(bed["NGINX_CONF"]);
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
    }
    void TearDown() override {
        // Stub files left behind would affect later tests. Removing one that does not exist simply
        // returns false, so tests that wrote none are unaffected.
        for (const char* tool : {"ufw", "firewall-cmd"}) {
            std::filesystem::remove(std::filesystem::path(bed["STUB_EXIT"]) / tool);
        }
        if (live() != original) {
            auto session = ops.handles.ssh->open_session();
            ASSERT_TRUE(session);
            EXPECT_TRUE(ssh_manager::test_and_apply_config(*session, bed["OPENRESTY"],
                                                           bed["NGINX_CONF"], original));
        }
    }
    std::string live() const { return read_file(bed["NGINX_CONF"]); }
    json sync() { return ops.json("ops_sync_from_host"); }
};

TEST_F(OpsServerRules, SyncReadsTheRulesAndTheFirewallIntoTheServerRules) {
    for (const char* tool : {"ufw", "firewall-cmd"}) {
        write_file(std::filesystem::path(bed["STUB_EXIT"]) / tool, "1\n");
    }
    // No configuration declares this location. It is set by hand to show that the sync replaces
    // the location list but leaves the selection alone.
    ops.handles.server_rules->selected_location = "/kept";
    EXPECT_EQ(sync(), json({{"success", true},
                            {"blacklist", json::array()},
                            {"whitelist", json::array()},
                            {"rate_rules", json::array()},
                            {"locations", json::array({"/", "= /lua"})},
                            {"fw_raw", "\n"}}));
    EXPECT_EQ(ops.handles.server_rules->locations, (std::vector<std::string>{"/", "= /lua"}));
    EXPECT_EQ(ops.handles.server_rules->selected_location, "/kept");
}

TEST_F(OpsServerRules, LocationsAreReadFromTheServerAndNotKept) {
    // A made-up list that must still be there after the command: the reply comes from the server
    // and is not stored.
    ops.handles.server_rules->locations = {"/kept"};
    EXPECT_EQ(ops.json("ops_locations"), json({{"locations", {"/", "= /lua"}}}));
    EXPECT_EQ(ops.handles.server_rules->locations, std::vector<std::string>{"/kept"});

    // A configuration that cannot be read is the reply's error.
    ServerInfo elsewhere = **ops.handles.server_info;
    elsewhere.config_path = bed["WORK_DIR"] + "/missing.conf";
    *ops.handles.server_info = elsewhere;
    // Just the start is compared, since the reason after the path comes from the failed read.
    EXPECT_TRUE(ops.error("ops_locations")
                    .starts_with("Nginx 错误: 读取配置文件失败 " + elsewhere.config_path))
        << ops.error("ops_locations");
    ops.text("ops_ssh_disconnect");
    // The path is still the missing one, but the lack of a connection is what gets reported.
    EXPECT_EQ(ops.error("ops_locations"), "请先连接 SSH");
}

TEST_F(OpsServerRules, AddedAddressesAreListedByTheNextSync) {
    EXPECT_EQ(ops.text("ops_bl_add", {{"ip", "192.0.2.5"}}), "ok");
    // The session comes from 127.0.0.1: an allow list must hold it.
    EXPECT_EQ(ops.text("ops_wl_add", {{"ip", "127.0.0.0/8"}, {"location", "/"}}), "ok");
    const json synced = sync();
    // The add named no location, and the entry comes back under "/" with an empty note.
    EXPECT_EQ(synced["blacklist"],
              json::array({{{"ip", "192.0.2.5"}, {"note", ""}, {"location", "/"}}}));
    EXPECT_EQ(synced["whitelist"], json::array({{{"ip", "127.0.0.0/8"}, {"location", "/"}}}));
    // The whitelist kept in memory has the empty note the reply leaves out.
    EXPECT_EQ(ops.json("ops_ssh_status")["whitelist"],
              json::array({{{"ip", "127.0.0.0/8"}, {"location", "/"}, {"note", ""}}}));

    // Removing the last whitelisted address leaves no location refusing everyone.
    EXPECT_EQ(ops.text("ops_wl_remove", {{"ip", "127.0.0.0/8"}}), "ok");
    // The allow list closed its location with this line; left behind without its allow lines, it
    // would refuse everyone.
    EXPECT_EQ(live().find("deny all;"), std::string::npos);
    EXPECT_EQ(ops.text("ops_bl_remove", {{"ip", "192.0.2.5"}}), "ok");
    EXPECT_EQ(sync()["blacklist"], json::array());
}

TEST_F(OpsServerRules, RefusedChangesLeaveTheConfigurationAlone) {
    // One real entry exists first, so a refused command has something it could damage, above all
    // the removal of "all".
    ASSERT_EQ(ops.text("ops_bl_add", {{"ip", "192.0.2.5"}}), "ok");
    const std::string before = live();
    const struct {
        const char* name;
        json args;
    } refused[] = {
        {"ops_bl_remove", {{"ip", "all"}}},
        {"ops_bl_add", {{"ip", "all"}}},
        {"ops_bl_add", {{"ip", "192.0.2.6; allow all"}}},
        {"ops_rl_add", {{"location", "/"}, {"rate", "0"}}},
        {"ops_rl_add", {{"location", "/"}, {"rate", "5"}, {"burst", "0"}}},
        // Rules that would lock out the address the session comes from.
        {"ops_bl_add", {{"ip", "127.0.0.1"}}},
        {"ops_wl_add", {{"ip", "192.0.2.9"}}},
    };
    for (const auto& command : refused) {
        EXPECT_FALSE(ops.run(command.name, command.args).ok()) << command.name << command.args;
        EXPECT_EQ(live(), before) << command.name << command.args;
    }
    EXPECT_EQ(ops.error("ops_bl_add", {{"ip", "127.0.0.0/8"}}),
              "Nginx 错误: 该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝");
    EXPECT_EQ(ops.error("ops_rl_add", {{"rate", "abc"}}), "速率必须是 1 到 100000 之间的整数: abc");
}

TEST_F(OpsServerRules, RateLimitsTakeWholeNumbersAndLimitPerAddress) {
    // The rate is sent as a number and the burst as a string; the sync returns both as numbers.
    EXPECT_EQ(ops.text("ops_rl_add", {{"location", "/"}, {"rate", 5}, {"burst", "7"}}), "ok");
    EXPECT_EQ(sync()["rate_rules"], json::array({{{"path", "/"},
                                                  {"rate", 5},
                                                  {"burst", 7},
                                                  {"ip_scope", "per_ip"},
                                                  {"target_ip", ""}}}));
    EXPECT_EQ(ops.text("ops_rl_remove", {{"location", "/"}}), "ok");
    EXPECT_EQ(sync()["rate_rules"], json::array());
}

// The list commands answer from memory, connected or not.
TEST_F(OpsServerRules, ListsAnswerWhileDisconnected) {
    ops.text("ops_wl_save", {{"whitelist", "192.0.2.1"}});
    ops.text("ops_ssh_disconnect");
    // Compared as raw text, so the order of the keys counts too. The address was saved without a
    // location and is listed with "*".
    const std::string rules =
        R"({"locations":[],"selected_location":"","blacklist":[],)"
        R"("whitelist":[{"ip":"192.0.2.1","note":"","location":"*"}],"rate_rules":[],)"
        R"("enabled":true})";
    EXPECT_EQ(ops.text("ops_bl_list"), rules);
    EXPECT_EQ(ops.text("ops_rl_list"), rules);
    EXPECT_EQ(ops.text("ops_wl_list"), "[]");
    EXPECT_EQ(ops.error("ops_sync_from_host"), "请先连接 SSH");
}

} // namespace
