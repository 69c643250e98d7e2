/*
 * Checks how the firewall page's whitelist is saved and read back through OpsFixture, which calls
 * operations by name. ops_wl_save takes two shapes: a list is checked entry by entry and kept as
 * the page's own list, while a text replaces the whitelist in the server rules. The two stores are
 * separate, so the tests look at both after a save.
 */
#include "storage/repositories.h"
#include "support/ops_fixture.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json entry(std::string from, std::string to, std::string note) {
    return {{"from", std::move(from)}, {"to", std::move(to)}, {"note", std::move(note)}};
}

TEST(OpsFirewallWhitelist, ThePagesListComesBackAsSaved) {
    OpsFixture ops;
    EXPECT_EQ(ops.text("ops_wl_list"), "[]");
    json list =
        json::array({entry("10.0.0.0/8", "所有端口", "内网IP段"), entry("203.0.113.5", "443", "")});
    // This entry has the optional protected flag. In the expected text the key appears for this
    // entry alone, so entries sent without it do not gain one.
    list.push_back(entry("0.0.0.0/0", "22/tcp", ""));
    list.back()["protected"] = true;
    EXPECT_EQ(ops.text("ops_wl_save", {{"whitelist", list}}), R"({"success":true})");
    // Compared as text to pin the order of the keys too: the json type used here sorts them, which
    // would put note before to.
    EXPECT_EQ(ops.text("ops_wl_list"),
              R"([{"from":"10.0.0.0/8","to":"所有端口","note":"内网IP段"},)"
              R"({"from":"203.0.113.5","to":"443","note":""},)"
              R"({"from":"0.0.0.0/0","to":"22/tcp","note":"","protected":true}])");
    // The server rules are another list.
    EXPECT_TRUE(ops.handles.server_rules->whitelist.empty());
}

TEST(OpsFirewallWhitelist, OneBadEntryStoresNothing) {
    OpsFixture ops;
    const json good = entry("1.2.3.4", "80", "ok");
    // A valid list is stored first, so that a rejected save has something it could damage.
    ops.text("ops_wl_save", {{"whitelist", json::array({good})}});
    const std::string before = ops.text("ops_wl_list");

    json unprotected = good;
    unprotected["protected"] = "yes";
    json numeric_port = good;
    numeric_port["to"] = 80;
    // In turn: no object, no note, a port that is a number, a flag that is no boolean, 201
    // characters, and three control characters. The last of these is U+0085, two bytes in UTF-8,
    // so a check for bytes below 0x20 would miss it.
    const json bad_entries[] = {
        json("1.2.3.4"),
        json::object({{"from", "1.2.3.4"}, {"to", "80"}}),
        numeric_port,
        unprotected,
        entry(std::string(201, 'a'), "80", ""),
        entry("1.2.3.4", "80", "line\nbreak"),
        entry("1.2.3.4", "80\x7f", ""),
        entry("1.2.3.4", "80", "\xc2\x85"),
    };
    for (const json& bad : bad_entries) {
        // The bad entry comes second, behind a good one. The message has to count from 1, and the
        // good entry must not be stored by itself.
        const std::string message =
            ops.error("ops_wl_save", {{"whitelist", json::array({good, bad})}});
        EXPECT_TRUE(message.starts_with("保存白名单失败: 第 2 条规则无效")) << message;
        EXPECT_EQ(ops.text("ops_wl_list"), before) << bad.dump();
    }
    // Limits are inclusive: 200 characters of any script, 1000 entries.
    const std::string longest = [] {
        std::string text;
        // The character takes three bytes in UTF-8, so the text is 600 bytes long and passes just
        // when characters are counted.
        for (int i = 0; i < 200; ++i) {
            text += "网";
        }
        return text;
    }();
    EXPECT_TRUE(
        ops.run("ops_wl_save", {{"whitelist", json::array({entry(longest, "1", "")})}}).ok());
    // json(n, value) makes an array of n copies, so duplicates are accepted as well.
    EXPECT_TRUE(ops.run("ops_wl_save", {{"whitelist", json(1000, good)}}).ok());
    EXPECT_FALSE(ops.run("ops_wl_save", {{"whitelist", json(1001, good)}}).ok());
    // Still the 1000 entries of the save before; the refused 1001 changed nothing.
    EXPECT_EQ(json::parse(ops.text("ops_wl_list")).size(), 1000u);
}

TEST(OpsFirewallWhitelist, TextReplacesTheServerRulesWhitelistForEveryLocation) {
    OpsFixture ops;
    EXPECT_EQ(ops.text("ops_wl_save", {{"whitelist", " 1.2.3.4 ,, 5.6.7.8 ,"}}),
              R"({"success":true})");
    // The text is split at commas, trimmed, and its empty pieces are dropped. The "*" in each rule
    // stands for every location.
    const std::vector<IpRule> expected{{"1.2.3.4", "", "*"}, {"5.6.7.8", "", "*"}};
    EXPECT_EQ(ops.handles.server_rules->whitelist, expected);
    EXPECT_EQ(ops.text("ops_wl_list"), "[]");
    // Neither text nor list: nothing changes.
    EXPECT_EQ(ops.text("ops_wl_save", {{"whitelist", 7}}), R"({"success":true})");
    EXPECT_EQ(ops.text("ops_wl_save"), R"({"success":true})");
    EXPECT_EQ(ops.handles.server_rules->whitelist, expected);
}

} // namespace
