/*
 * Checks the JSON text of the guard rules byte for byte, both for a whole GuardConfig and for a
 * single list written under a given key, so field order, spacing and escaping are all fixed.
 */
#include "server/guard_config.h"

#include <gtest/gtest.h>

namespace {

TEST(GuardConfig, SerializesCompactlyInFieldOrder) {
    // A default object still writes each list, as [], and starts out enabled.
    EXPECT_EQ(GuardConfig{}.serialize(),
              R"({"locations":[],"selected_location":"","blacklist":[],"whitelist":[],)"
              R"("rate_rules":[],"enabled":true})");

    GuardConfig rules;
    rules.locations = {"/", "/api"};
    rules.selected_location = "/api";
    // The quotes in the note must come out as \" while the Chinese characters stay unescaped.
    rules.blacklist = {{"10.0.0.0/8", "扫描\"器\"", "/"}};
    rules.whitelist = {{"127.0.0.2", "", "*"}, {"::1", "", "/api"}};
    // The largest 32-bit unsigned value: treated as a signed 32-bit number it would print as -1.
    rules.rate_rules = {{"/api", 5, 4294967295u, "specific", "127.0.0.2"}};
    rules.enabled = false;
    EXPECT_EQ(rules.serialize(),
              R"({"locations":["/","/api"],"selected_location":"/api",)"
              R"("blacklist":[{"ip":"10.0.0.0/8","note":"扫描\"器\"","location":"/"}],)"
              R"("whitelist":[{"ip":"127.0.0.2","note":"","location":"*"},)"
              R"({"ip":"::1","note":"","location":"/api"}],)"
              R"("rate_rules":[{"path":"/api","rate":5,"burst":4294967295,)"
              R"("ip_scope":"specific","target_ip":"127.0.0.2"}],"enabled":false})");
}

TEST(GuardConfig, WritesOneListMemberUnderItsKey) {
    // The result is a bare member without outer braces, ready to be placed inside a larger object.
    EXPECT_EQ(GuardConfig::serialize_ip_list_entry("whitelist", {{"::1", "n", "/"}}),
              R"("whitelist":[{"ip":"::1","note":"n","location":"/"}])");
    EXPECT_EQ(GuardConfig::serialize_rate_rules_entry("rate_rules", {}), R"("rate_rules":[])");
}

} // namespace
