/*
 * Checks proxy rules on two levels: configuration text generated from a rule set is judged by the
 * web server's own syntax test, and the ops commands are run against a live server over SSH. In
 * the live tests the rules stay in ops.handles between commands, and a sync normally comes first
 * because an apply without one is refused. Where traffic is measured, the worker ids are taken
 * before the change and requests wait until new workers have taken over. TearDown puts the
 * original configuration back if a test changed it.
 */
#include "server/nginx_guard_text.h"
#include "support/http_from.h"
#include "support/nginx_workers.h"
#include "support/ops_fixture.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace {

using nginx_guard::rules_config_text;
using nginx_guard::without_guard_blocks;
using nlohmann::json;

// ---- The applied text, checked by the test bed's web server

// A configuration in the form the apply edits; `inside` goes into the server block.
std::string base_config(const Testbed& bed, const std::string& inside = "") {
    const std::string prefix = bed["NGINX_PREFIX"];
    // Doubled braces come out of fmt as single ones. {0} is the prefix and {1} takes the inside
    // text right after the listen line, so that text has to bring its own indentation and line
    // feeds. The NDK module is loaded ahead of the Lua module, which depends on it.
    return fmt::format("load_module /usr/lib/nginx/modules/ndk_http_module.so;\n"
                       "load_module /usr/lib/nginx/modules/ngx_http_lua_module.so;\n"
                       "pid {0}/logs/golden.pid;\n"
                       "error_log {0}/logs/error.log;\n"
                       "events {{\n    worker_connections 16;\n}}\n"
                       "http {{\n"
                       "    access_log off;\n"
                       "    server {{\n"
                       "        listen 127.0.0.1:1;\n{1}"
                       "        location / {{\n"
                       "            index index.html;\n"
                       "        }}\n"
                       "        location /api {{\n"
                       "            index index.html;\n"
                       "        }}\n"
                       "    }}\n"
                       "}}\n",
                       prefix, inside);
}

// The web server's own verdict on a configuration text.
void expect_web_server_accepts(const Testbed& bed, const std::string& text) {
    // The syntax test reads a file, not standard input, so the text passes through the work folder
    // under a fixed name.
    const std::filesystem::path file = std::filesystem::path(bed["WORK_DIR"]) / "golden.conf";
    write_file(file, text);
    // -t checks the configuration without serving it and -q drops messages that are not errors.
    // nginx reports on standard error, so 2>&1 brings the reason for a refusal into the pipe.
    const std::string command =
        fmt::format("'{}' -t -q -c '{}' 2>&1", bed["OPENRESTY"], file.string());
    std::FILE* pipe = popen(command.c_str(), "r");
    // A fatal failure here leaves this helper but not the test that called it.
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // The pipe is read to its end before pclose, so the child cannot stall on a full pipe while
    // this side waits for it.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // pclose returns the wait status, which is 0 just for a normal exit with code 0; a refusal
    // prints the server's message followed by the text it refused.
    EXPECT_EQ(pclose(pipe), 0) << output << text;
    std::filesystem::remove(file);
}

// The old text holds a complete deny block, a complete allow block, an opening marker with no end
// and a zone block at http level. With empty rules the result must equal the plain base text, so
// nothing of the four may survive and no neighbouring line may be lost.
TEST(ProxyConfigText, EmptyRulesStripEveryGuardBlockAndStrayMarker) {
    Testbed bed;
    const std::string old_blocks = "        # === corvane deny /\n"
                                   "        deny 192.0.2.1;\n"
                                   "        allow all;\n"
                                   "        # === end corvane deny\n"
                                   "        # === corvane allow /\n"
                                   "        allow 192.0.2.2;\n"
                                   "        deny all;\n"
                                   "        # === end corvane allow\n"
                                   "        # === corvane limit_req_zone stray\n";
    std::string current = base_config(bed, old_blocks);
    // "http {\n" is 7 characters long, so the insertion lands at the start of the line after it,
    // inside the http block where limit_req_zone belongs.
    current.insert(current.find("http {\n") + 7, "# === corvane zones\n"
                                                 "    limit_req_zone $binary_remote_addr "
                                                 "zone=old:10m rate=1r/s;\n"
                                                 "# === end corvane zones\n");
    std::string expected = base_config(bed);
    expected.pop_back(); // the strip joins its lines without a final line feed
    const auto applied = rules_config_text(current, GuardConfig{}, bed["NGINX_CONF"]);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, expected);
    expect_web_server_accepts(bed, *applied);
}

// The rules mix IPv4 and IPv6, single addresses and ranges, entries with and without a note, and
// both scopes of rate limit, so one accepted text covers them together.
TEST(ProxyConfigText, EveryKindOfRuleGivesATextTheWebServerAccepts) {
    Testbed bed;
    GuardConfig rules;
    rules.blacklist = {{"192.0.2.1", "scanner", "/"}, {"2001:db8::/32", "", "/"}};
    rules.whitelist = {{"198.51.100.7", "", "/api"}, {"192.0.2.0/24", "", "/"}};
    rules.rate_rules = {
        {"/api", 5, 10, "per_ip", ""},
        {"/", 3, 4, "specific", "203.0.113.9"},
        {"/nowhere", 1, 1, "per_ip", ""}, // an undeclared location: no trace
    };
    // base_config declares just "/" and "/api"; the rule for "/nowhere" therefore has no place to
    // go and must be dropped without failing the call.
    const auto applied = rules_config_text(base_config(bed), rules, bed["NGINX_CONF"]);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(applied->find("nowhere"), std::string::npos);
    // nginx stops at the first allow or deny that matches, so an "allow all;" ahead of the
    // whitelist's refusal would admit clients the whitelist leaves out.
    EXPECT_EQ(applied->find("allow all;"), std::string::npos);
    // Two of the rate rules name declared locations, yet neither may show up as nginx's own
    // limit_req directive.
    EXPECT_EQ(applied->find("limit_req"), std::string::npos);
    expect_web_server_accepts(bed, *applied);
}

TEST(ProxyConfigText, ABlockWithoutItsEndKeepsItsLinesAndLosesItsMarker) {
    Testbed bed;
    // Its lines stay even when a complete block of the kind follows.
    const std::string unterminated = "        # === corvane deny /\n"
                                     "        deny 192.0.2.1;\n"
                                     "        # === corvane deny /api\n"
                                     "        deny 192.0.2.3;\n"
                                     "        # === end corvane deny\n";
    // Both sides go through the strip, so the final line feed it drops is missing from both and
    // cannot cause a difference.
    EXPECT_EQ(without_guard_blocks(base_config(bed, unterminated)),
              without_guard_blocks(base_config(bed, "        deny 192.0.2.1;\n")));
}

// ---- The commands against the live test bed

class OpsProxy : public ::testing::Test {
protected:
    // Declared before ops and therefore destroyed after it, so the test bed object outlives the
    // connection made from it.
    Testbed bed;
    OpsFixture ops;
    // The configuration as it stood before the test: the text TearDown compares with and
    // reinstalls, and the base that some tests build their own configuration from.
    std::string original;

    void SetUp() override {
        // Read before connecting, because googletest runs TearDown even when SetUp fails. With
        // original still empty, TearDown would see a difference and try to install an empty
        // configuration.
        original = live();
        // A fatal failure inside connect would merely return from connect; this wrapper ends SetUp
        // too, and googletest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
    }
    void TearDown() override {
        if (live() != original) {
            install(original);
        }
    }
    // Reads the file directly from disk, so what a test sees does not depend on the SSH commands
    // it is checking.
    std::string live() const { return read_file(bed["NGINX_CONF"]); }
    void install(const std::string& text) {
        // Opens a session of its own for the install. The assertions return from this helper
        // alone, so a test that goes on after a failed install still runs against the old
        // configuration.
        auto session = ops.handles.ssh->open_session();
        ASSERT_TRUE(session);
        ASSERT_TRUE(ssh_manager::test_and_apply_config(*session, bed["OPENRESTY"],
                                                       bed["NGINX_CONF"], text));
    }
    std::set<int> workers() const { return nginx_workers(bed); }
    // Until the workers from before a reload are gone, a request may still be answered under the
    // former rules, so status checks come after this wait.
    void wait_for_new_workers(const std::set<int>& old_workers) const {
        wait_for_new_nginx_workers(bed, old_workers);
    }
    // The live configuration with a location /api beside "/".
    void add_api_location() {
        // Starts from the original text and not from the live one, so a call discards changes made
        // earlier in the test; it belongs at the start.
        std::string text = original;
        // The original must contain this exact line, indentation included. If it did not, find
        // would give npos and insert would throw std::out_of_range.
        const std::string root = "        location / {\n";
        text.insert(text.find(root), "        location /api {\n"
                                     "            index index.html;\n"
                                     "        }\n\n");
        install(text);
    }
};

TEST_F(OpsProxy, ApplyNeedsASyncOfTheSameServer) {
    // Put straight into memory, bypassing the add command, so that the apply has a rule to write
    // while no sync has happened.
    ops.handles.proxy_rules->blacklist = {{"192.0.2.1", "", "/"}};
    EXPECT_EQ(ops.error("ops_proxy_config_apply"), "请先同步反向代理配置");
    EXPECT_EQ(live(), original);

    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    // The info is copied, changed in its configuration path alone and put back whole. The sync
    // just made was for the former path, so the apply has to refuse again.
    ServerInfo elsewhere = **ops.handles.server_info;
    elsewhere.config_path = bed["WORK_DIR"] + "/other.conf";
    *ops.handles.server_info = elsewhere;
    EXPECT_EQ(ops.error("ops_proxy_config_apply"), "请先同步反向代理配置");

    // With no server info at all the sync itself fails, before there is a path to read.
    ops.handles.server_info->reset();
    EXPECT_EQ(ops.error("ops_proxy_sync"), "no info");
}

TEST_F(OpsProxy, AddsMirrorTheServerAndTheApplyWritesThemBack) {
    add_api_location();
    const json first_sync = ops.json("ops_proxy_sync");
    // The list does not follow the file: add_api_location writes "/api" ahead of "/", yet "/" is
    // expected first. "= /lua" comes from the test bed's own configuration.
    ASSERT_EQ(first_sync["locations"], json::array({"/", "/api", "= /lua"}));

    // The entry carries the time it was added; a sync reads it back from the configuration.
    const json blocked = ops.json("ops_proxy_bl_add", {{"ip", "192.0.2.5"}, {"note", "scan"}});
    // value() falls back to null when the stamp is missing, so the length check below reports the
    // problem instead of an exception ending the test.
    const json at = blocked["blacklist"][0].value("added_at", json());
    EXPECT_EQ(
        blocked,
        json({{"success", true},
              {"blacklist",
               {{{"ip", "192.0.2.5"}, {"location", "/"}, {"note", "scan"}, {"added_at", at}}}},
              {"total_config_count", 1}}));
    // The stamp depends on the clock, so its type and length are checked and not its value; a
    // stamp that is no string counts as length 0 and fails.
    EXPECT_EQ(at.is_string() ? at.get<std::string>().size() : 0u, 16u) << at;
    // The refused entry must leave nothing behind: the count further down still finds one
    // blacklisted address.
    EXPECT_EQ(ops.error("ops_proxy_bl_add", {{"ip", "192.0.2.6"}, {"note", "a\nb"}}),
              "备注不能包含换行");
    // The session comes from 127.0.0.1, which an allow list must keep admitting.
    EXPECT_EQ(
        ops.json("ops_proxy_wl_add", {{"ip", "127.0.0.0/8"}, {"location", "/api"}})["whitelist"],
        json::array({{{"ip", "127.0.0.0/8"}, {"location", "/api"}}}));
    // One rate and burst per location: a second per-client rule replaces the first, a
    // specific one replaces both and names its address once.
    ops.json("ops_proxy_rl_add", {{"location", "/api"}, {"rate", "5"}, {"burst", "9"}});
    // The burst is a string in the first add and a number in the second; both forms are accepted.
    ops.json("ops_proxy_rl_add", {{"location", "/api"}, {"rate", "6"}, {"burst", 9}});
    // No burst is given, and the rule comes back with 20, not with the 9 of the rule it replaces.
    // The address is spelled with a redundant zero group and comes back shortened, from
    // 2001:db8:0::1 to 2001:db8::1.
    const json specific = {{"location", "/api"},
                           {"rate", "4"},
                           {"ip_scope", "specific"},
                           {"target_ip", "2001:db8:0::1"}};
    ops.json("ops_proxy_rl_add", specific);
    const json rules = ops.json("ops_proxy_rl_add", specific)["rules"];
    EXPECT_EQ(rules, json::array({{{"path", "/api"},
                                   {"rate", 4},
                                   {"burst", 20},
                                   {"ip_scope", "specific"},
                                   {"target_ip", "2001:db8::1"}}}));
    // The total is the sum of the three lists, 1 + 1 + 1 = 3. The count of blocked requests comes
    // from the first sync because the log may already hold refusals from before this test.
    EXPECT_EQ(ops.json("ops_proxy_config_count"),
              json({{"blacklist", 1},
                    {"whitelist", 1},
                    {"rate_rules", 1},
                    {"total_config_count", 3},
                    {"block_count_today", first_sync["block_count_today"]},
                    {"auto_apply", true}}));

    EXPECT_EQ(ops.json("ops_proxy_config_apply"),
              json({{"success", true}, {"message", "applied bl=1 wl=1 rl=1"}}));
    // This sync reads the rules back after the apply, so the comparisons below show that address,
    // location, note and time survive the round trip.
    const json synced = ops.json("ops_proxy_sync");
    EXPECT_EQ(synced["ip_blacklist"],
              json::array(
                  {{{"ip", "192.0.2.5"}, {"location", "/"}, {"note", "scan"}, {"added_at", at}}}));
    EXPECT_EQ(synced["ip_whitelist"], json::array({{{"ip", "127.0.0.0/8"}, {"location", "/api"}}}));
    EXPECT_EQ(synced["rate_limit_rules"], rules) << "the Lua block the add installed is kept";

    // An empty target, as the page sends it, removes the location's limit on both sides.
    EXPECT_EQ(ops.json("ops_proxy_rl_remove",
                       {{"location", "/api"}, {"ip_scope", ""}, {"target_ip", ""}})["rules"],
              json::array());
    // The reply above shows the rule gone from the list; a fresh sync shows it gone from the
    // configuration as well.
    EXPECT_EQ(ops.json("ops_proxy_sync")["rate_limit_rules"], json::array());
}

// The page sends the entry's location along; the address goes from every location.
TEST_F(OpsProxy, RemovingABlacklistedAddressAdmitsItEverywhereAgain) {
    add_api_location();
    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    // The same address goes into both locations, so the single removal below has two entries to
    // take out.
    for (const char* location : {"/", "/api"}) {
        ASSERT_EQ(
            ops.json("ops_proxy_bl_add", {{"ip", "127.0.0.2"}, {"location", location}})["success"],
            true);
    }
    // The workers from before the last add's reload: taken after it, they may already be the
    // new ones, and the wait would never see them replaced.
    std::set<int> old_workers = workers();
    // An unrelated address is added last and has to survive the removal. New entries go to the end
    // of the list, which is why its stamp is read from back().
    const json kept = ops.json("ops_proxy_bl_add", {{"ip", "192.0.2.5"}});
    ASSERT_EQ(kept["success"], true);
    const json at = kept["blacklist"].back().value("added_at", json());
    wait_for_new_workers(old_workers);
    EXPECT_EQ(http_get_from(bed["NGINX_PORT"], "/", "127.0.0.2").status, 403);

    old_workers = workers();
    const json remaining = {{"ip", "192.0.2.5"}, {"location", "/"}, {"note", ""}, {"added_at", at}};
    // The command names "/api" alone, yet the entry for "/" goes as well: the total falls from 3
    // to 1.
    EXPECT_EQ(ops.json("ops_proxy_bl_remove", {{"ip", "127.0.0.2"}, {"location", "/api"}}),
              json({{"success", true},
                    {"blacklist", json::array({remaining})},
                    {"total_config_count", 1}}));
    wait_for_new_workers(old_workers);
    EXPECT_EQ(http_get_from(bed["NGINX_PORT"], "/", "127.0.0.2").status, 200);
    EXPECT_EQ(ops.json("ops_proxy_sync")["ip_blacklist"], json::array({remaining}));

    // A value that is no address changes nothing.
    const std::string before = live();
    // "all" is a word nginx's allow and deny accept, so it has to be refused as an address before
    // it can match or write such a line.
    EXPECT_FALSE(ops.run("ops_proxy_bl_remove", {{"ip", "all"}}).ok());
    EXPECT_EQ(live(), before);
}

// Each step writes what the apply writes: a blacklisted address stays refused once a whitelist
// range covering it follows, with no apply pressed, and an apply then changes nothing.
TEST_F(OpsProxy, ABlacklistedAddressStaysRefusedWhenACoveringWhitelistFollows) {
    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    ASSERT_EQ(ops.json("ops_proxy_bl_add", {{"ip", "127.0.0.2"}, {"location", "/"}})["success"],
              true);
    const std::set<int> old_workers = workers();
    ASSERT_EQ(ops.json("ops_proxy_wl_add", {{"ip", "127.0.0.0/8"}, {"location", "/"}})["success"],
              true);
    wait_for_new_workers(old_workers);
    EXPECT_EQ(http_get_from(bed["NGINX_PORT"], "/", "127.0.0.2").status, 403);
    EXPECT_EQ(http_get_from(bed["NGINX_PORT"], "/", "127.0.0.1").status, 200);

    // The file as the two adds left it; the apply has to reproduce it byte for byte.
    const std::string stepped = live();
    ASSERT_EQ(ops.json("ops_proxy_config_apply")["success"], true);
    EXPECT_EQ(live(), stepped);
}

// A limit that an apply also wrote goes with its rule.
TEST_F(OpsProxy, RemovingARateRuleAfterAnApplyLiftsItsLimit) {
    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    ASSERT_EQ(
        ops.json("ops_proxy_rl_add", {{"location", "/"}, {"rate", "1"}, {"burst", "1"}})["success"],
        true);
    ASSERT_EQ(ops.json("ops_proxy_config_apply")["success"], true);
    const std::set<int> old_workers = workers();
    EXPECT_EQ(ops.json("ops_proxy_rl_remove",
                       {{"location", "/"}, {"ip_scope", ""}, {"target_ip", ""}})["rules"],
              json::array());
    wait_for_new_workers(old_workers);
    int refused = 0;
    // Twenty requests in quick succession would exceed a rate of 1 with a burst of 1 if the limit
    // were still in force.
    for (int request = 0; request < 20; ++request) {
        refused += http_get_from(bed["NGINX_PORT"], "/", "127.0.0.1").status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(live().find("limit_req"), std::string::npos);
    EXPECT_EQ(live().find("corvane rl"), std::string::npos);
}

// A request limit an earlier version's apply wrote is listed by the sync and lifted by its
// removal like any other rule.
TEST_F(OpsProxy, ARequestLimitOfAnEarlierApplyIsListedAndLiftedByItsRemoval) {
    std::string text = original;
    // The zone is declared at http level, 7 characters past the start of "http {\n", because the
    // limit_req inside the location refers to it by name.
    text.insert(text.find("http {\n") + 7,
                "# === corvane zones\n"
                "    limit_req_zone $binary_remote_addr zone=old_root:10m rate=1r/s;\n"
                "# === end corvane zones\n");
    const std::string root = "        location / {\n";
    // Adding root.size() puts the block inside the location, right after its opening line. Rate
    // and burst also stand in the marker line, and the sync is expected to report both as 1.
    text.insert(text.find(root) + root.size(),
                "        # === corvane limit_req /  # rate=1r/s burst=1\n"
                "        limit_req zone=old_root burst=1 nodelay;\n"
                "        limit_req_status 429;\n"
                "        # === end corvane limit_req\n");
    install(text);
    EXPECT_EQ(ops.json("ops_proxy_sync")["rate_limit_rules"],
              json::parse(R"([{"path": "/", "rate": 1, "burst": 1, "ip_scope": "per_ip",
                               "target_ip": ""}])"));
    const std::set<int> old_workers = workers();
    EXPECT_EQ(ops.json("ops_proxy_rl_remove", {{"location", "/"}})["rules"], json::array());
    wait_for_new_workers(old_workers);
    // This substring also occurs in limit_req_zone and limit_req_status, so the check covers the
    // zone declaration at http level too.
    EXPECT_EQ(live().find("limit_req"), std::string::npos);
    int refused = 0;
    for (int request = 0; request < 20; ++request) {
        refused += http_get_from(bed["NGINX_PORT"], "/", "127.0.0.1").status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);
}

// Nothing reaches the configuration that would refuse the address the session comes from, nor
// a number out of its range.
TEST_F(OpsProxy, RulesThatWouldLockOutTheSessionOrBadNumbersAreRefused) {
    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    const std::string before = live();
    const struct {
        const char* command;
        json args;
        const char* message;
    } refused[] = {
        {"ops_proxy_bl_add",
         {{"ip", "127.0.0.1"}, {"location", "/"}},
         "Nginx 错误: 该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝"},
        {"ops_proxy_bl_add",
         {{"ip", "::ffff:127.0.0.0/104"}, {"location", "/"}},
         "Nginx 错误: 该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝"},
        {"ops_proxy_wl_add",
         {{"ip", "10.0.0.0/8"}, {"location", "/"}},
         "Nginx 错误: 该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝"},
        {"ops_proxy_rl_add",
         {{"location", "/"}, {"rate", "abc"}},
         "速率必须是 1 到 100000 之间的整数: abc"},
        {"ops_proxy_rl_add",
         {{"location", "/"}, {"rate", "5"}, {"burst", "2.5"}},
         "突发必须是 1 到 100000 之间的整数: 2.5"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ops.error(c.command, c.args), c.message) << c.args;
    }
    EXPECT_EQ(live(), before);
    // A refused rule must not stay in memory either, where a later apply would write it.
    EXPECT_TRUE(ops.handles.proxy_rules->blacklist.empty());
    EXPECT_TRUE(ops.handles.proxy_rules->whitelist.empty());
}

TEST_F(OpsProxy, PerClientLimitsAnswer429AfterTheBurstAndTheSyncCountsThem) {
    add_api_location();
    // The log may already hold refusals from today, so the test compares the difference and not
    // the bare count.
    const int before = ops.json("ops_proxy_sync")["block_count_today"].get<int>();
    // Set after the sync, which the apply requires, and straight in memory, so the apply alone is
    // what writes the limit.
    ops.handles.proxy_rules->rate_rules = {{"/api", 1, 2, "per_ip", ""}};
    const std::set<int> old_workers = workers();
    ASSERT_EQ(ops.json("ops_proxy_config_apply")["success"], true);
    wait_for_new_workers(old_workers);
    httplib::Client web("127.0.0.1", std::stoi(bed["NGINX_PORT"]));
    int refused = 0;
    // The loop stops at the first 429, so refused ends as 0 or 1 and the count is expected to grow
    // by exactly that. With rate 1 and burst 2, ten quick requests are enough to reach a refusal.
    for (int request = 0; request < 10 && refused == 0; ++request) {
        const auto response = web.Get("/api");
        ASSERT_TRUE(response);
        refused += response->status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(ops.json("ops_proxy_sync")["block_count_today"].get<int>(), before + refused);
}

TEST_F(OpsProxy, TodaysCountLeavesEarlierDaysOut) {
    // Gives the local date a number of hours back in the form access logs use, such as
    // 05/Mar/2024; an empty duration means today.
    const auto day = [](std::chrono::hours back) {
        const std::time_t when =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - back);
        std::tm local{};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof text, "%d/%b/%Y", &local); // the C locale's month names
        return std::string(text);
    };
    const auto line = [](const std::string& date, int status) {
        return fmt::format("192.0.2.1 - - [{}:10:00:00 +0000] \"GET /api HTTP/1.1\" {} 0 \"-\"\n",
                           date, status);
    };
    // Two refusals from yesterday, then a refusal, a success and another refusal from today.
    // Counting by status alone would give 4 and by date alone 3; both conditions together give 2.
    const std::string log = line(day(std::chrono::hours(24)), 429) +
                            line(day(std::chrono::hours(24)), 429) + line(day({}), 429) +
                            line(day({}), 200) + line(day({}), 429);
    const std::string fixture = bed["WORK_DIR"] + "/access-fixture.log";
    write_file(fixture, log);
    ServerInfo server = **ops.handles.server_info;
    // Just the log path is redirected, so the sync still reads the real configuration while
    // counting in the prepared file.
    server.access_log = fixture;
    *ops.handles.server_info = server;
    EXPECT_EQ(ops.json("ops_proxy_sync")["block_count_today"], 2);
    EXPECT_EQ(ops.json("ops_proxy_config_count")["block_count_today"], 2);
    std::filesystem::remove(fixture);
}

} // namespace
