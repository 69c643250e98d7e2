#include "server/nginx_guard_text.h"
#include "server/proxy_config.h"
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

using nlohmann::json;
using ops_commands::proxy_config_text;
using ops_commands::without_proxy_blocks;

// ---- The applied text, checked by the test bed's web server

// A configuration in the form the apply edits; `inside` goes into the server block.
std::string base_config(const Testbed& bed, const std::string& inside = "") {
    const std::string prefix = bed["NGINX_PREFIX"];
    return fmt::format("pid {0}/logs/golden.pid;\n"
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
    const std::filesystem::path file = std::filesystem::path(bed["WORK_DIR"]) / "golden.conf";
    write_file(file, text);
    const std::string command =
        fmt::format("'{}' -t -q -c '{}' 2>&1", bed["OPENRESTY"], file.string());
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0) << output << text;
    std::filesystem::remove(file);
}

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
    current.insert(current.find("http {\n") + 7, "# === corvane zones\n"
                                                 "    limit_req_zone $binary_remote_addr "
                                                 "zone=old:10m rate=1r/s;\n"
                                                 "# === end corvane zones\n");
    std::string expected = base_config(bed);
    expected.pop_back(); // the strip joins its lines without a final line feed
    const auto applied = proxy_config_text(current, GuardConfig{});
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, expected);
    expect_web_server_accepts(bed, *applied);
}

TEST(ProxyConfigText, RulesBecomeDenyAllowAndPerClientLimitBlocks) {
    Testbed bed;
    GuardConfig rules;
    rules.blacklist = {{"192.0.2.1", "scanner", "/"}, {"2001:db8::/32", "", "/"}};
    rules.whitelist = {{"198.51.100.7", "", "/api"}};
    rules.rate_rules = {
        {"/api", 5, 10, "per_ip", ""},
        {"/api", 7, 9, "per_ip", ""},           // a second rule on the path: no second zone
        {"/", 3, 4, "specific", "203.0.113.9"}, // stays with its Lua script
        {"/nowhere", 1, 1, "per_ip", ""},       // an undeclared location: no trace
    };
    const auto applied = proxy_config_text(base_config(bed), rules);
    ASSERT_TRUE(applied) << applied.error().to_string();
    const std::string zone = nginx_guard::unique_limit_zone_name("/api");
    std::string expected = base_config(bed);
    expected.insert(expected.find("http {\n") + 7,
                    fmt::format("# === corvane zones\n"
                                "    limit_req_zone $binary_remote_addr zone={}:10m rate=5r/s;\n"
                                "# === end corvane zones\n",
                                zone));
    expected.insert(expected.find("location / {\n") + 13, "        # === corvane deny /\n"
                                                          "        deny 192.0.2.1;  # scanner\n"
                                                          "        deny 2001:db8::/32;  # \n"
                                                          "        # === end corvane deny\n");
    expected.insert(expected.find("location /api {\n") + 16,
                    fmt::format("        # === corvane allow /api\n"
                                "        allow 198.51.100.7;\n"
                                "        deny all;\n"
                                "        # === end corvane allow\n"
                                "        # === corvane limit_req /api  # rate=5r/s burst=10\n"
                                "        limit_req zone={} burst=10 nodelay;\n"
                                "        limit_req_status 429;\n"
                                "        # === end corvane limit_req\n",
                                zone));
    EXPECT_EQ(*applied, expected);
    EXPECT_EQ(applied->find("nowhere"), std::string::npos);
    EXPECT_EQ(applied->find("allow all;"), std::string::npos);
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
    EXPECT_EQ(without_proxy_blocks(base_config(bed, unterminated)),
              without_proxy_blocks(base_config(bed, "        deny 192.0.2.1;\n")));
}

TEST(ProxyConfigText, RefusesWhatCouldNotBeWrittenSafely) {
    Testbed bed;
    const auto refused = [&](const std::string& current, const GuardConfig& rules) {
        return !proxy_config_text(current, rules).has_value();
    };
    GuardConfig inherited;
    inherited.blacklist = {{"192.0.2.1", "", "/"}};
    EXPECT_TRUE(refused(base_config(bed, "        deny 10.0.0.1;\n"), inherited))
        << "a deny list would replace the rules the location inherits";
    GuardConfig hand_edited;
    hand_edited.blacklist = {{"all", "", "/"}};
    EXPECT_TRUE(refused(base_config(bed), hand_edited));
    GuardConfig broken_note;
    broken_note.blacklist = {{"192.0.2.1", "x\nallow all;", "/"}};
    EXPECT_TRUE(refused(base_config(bed), broken_note));
}

// ---- The commands against the live test bed

class OpsProxy : public ::testing::Test {
protected:
    Testbed bed;
    OpsFixture ops;
    std::string original;

    void SetUp() override {
        original = live();
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
    }
    void TearDown() override {
        if (live() != original) {
            install(original);
        }
    }
    std::string live() const { return read_file(bed["NGINX_CONF"]); }
    void install(const std::string& text) {
        auto session = ops.handles.ssh->open_session();
        ASSERT_TRUE(session);
        ASSERT_TRUE(ssh_manager::test_and_apply_config(*session, bed["OPENRESTY"],
                                                       bed["NGINX_CONF"], text));
    }
    // The web server's worker processes: a reload replaces them, and until the old ones are
    // gone a request may still meet the old configuration.
    std::set<int> workers() const {
        const int master = std::stoi(read_file(bed["NGINX_PREFIX"] + "/logs/nginx.pid"));
        std::set<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string stat = read_file(entry.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close != std::string::npos &&
                std::atoi(stat.c_str() + close + 4) == master) { // ") S <ppid>"
                found.insert(std::stoi(name));
            }
        }
        return found;
    }
    void wait_for_new_workers(const std::set<int>& old_workers) const {
        for (int round = 0; round < 100; ++round) {
            const std::set<int> now = workers();
            if (!now.empty() && std::none_of(now.begin(), now.end(),
                                             [&](int pid) { return old_workers.count(pid) > 0; })) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the web server kept its old workers after the reload";
    }
    // The live configuration with a location /api beside "/".
    void add_api_location() {
        std::string text = original;
        const std::string root = "        location / {\n";
        text.insert(text.find(root), "        location /api {\n"
                                     "            index index.html;\n"
                                     "        }\n\n");
        install(text);
    }
};

TEST_F(OpsProxy, ApplyNeedsASyncOfTheSameServer) {
    ops.handles.proxy_rules->blacklist = {{"192.0.2.1", "", "/"}};
    EXPECT_EQ(ops.error("ops_proxy_config_apply"), "请先同步反向代理配置");
    EXPECT_EQ(live(), original);

    ASSERT_EQ(ops.json("ops_proxy_sync")["success"], true);
    ServerInfo elsewhere = **ops.handles.server_info;
    elsewhere.config_path = bed["WORK_DIR"] + "/other.conf";
    *ops.handles.server_info = elsewhere;
    EXPECT_EQ(ops.error("ops_proxy_config_apply"), "请先同步反向代理配置");

    ops.handles.server_info->reset();
    EXPECT_EQ(ops.error("ops_proxy_sync"), "no info");
}

TEST_F(OpsProxy, AddsMirrorTheServerAndTheApplyWritesThemBack) {
    add_api_location();
    const json first_sync = ops.json("ops_proxy_sync");
    ASSERT_EQ(first_sync["locations"], json::array({"/", "/api", "= /lua"}));

    EXPECT_EQ(ops.json("ops_proxy_bl_add", {{"ip", "192.0.2.5"}, {"note", "scan"}}),
              json({{"success", true},
                    {"blacklist", {{{"ip", "192.0.2.5"}, {"location", "/"}, {"note", "scan"}}}},
                    {"total_config_count", 1}}));
    EXPECT_EQ(ops.error("ops_proxy_bl_add", {{"ip", "192.0.2.6"}, {"note", "a\nb"}}),
              "备注不能包含换行");
    EXPECT_EQ(
        ops.json("ops_proxy_wl_add", {{"ip", "198.51.100.7"}, {"location", "/api"}})["whitelist"],
        json::array({{{"ip", "198.51.100.7"}, {"location", "/api"}}}));
    // One rate and burst per location: a second per-client rule replaces the first, a
    // specific one replaces both and names its address once.
    ops.json("ops_proxy_rl_add", {{"location", "/api"}, {"rate", "5"}, {"burst", "9"}});
    ops.json("ops_proxy_rl_add", {{"location", "/api"}, {"rate", "6"}, {"burst", 9}});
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
    EXPECT_EQ(ops.json("ops_proxy_config_count"),
              json({{"blacklist", 1},
                    {"whitelist", 1},
                    {"rate_rules", 1},
                    {"total_config_count", 3},
                    {"block_count_today", first_sync["block_count_today"]},
                    {"auto_apply", true}}));

    EXPECT_EQ(ops.json("ops_proxy_config_apply"),
              json({{"success", true}, {"message", "applied bl=1 wl=1 rl=1"}}));
    const json synced = ops.json("ops_proxy_sync");
    EXPECT_EQ(synced["ip_blacklist"],
              json::array({{{"ip", "192.0.2.5"}, {"location", "/"}, {"note", "scan"}}}));
    EXPECT_EQ(synced["ip_whitelist"],
              json::array({{{"ip", "198.51.100.7"}, {"location", "/api"}}}));
    EXPECT_EQ(synced["rate_limit_rules"], rules) << "the Lua block the add installed is kept";

    // An empty target, as the page sends it, removes the location's limit on both sides.
    EXPECT_EQ(ops.json("ops_proxy_rl_remove",
                       {{"location", "/api"}, {"ip_scope", ""}, {"target_ip", ""}})["rules"],
              json::array());
    EXPECT_EQ(ops.json("ops_proxy_sync")["rate_limit_rules"], json::array());
}

TEST_F(OpsProxy, PerClientLimitsAnswer429AfterTheBurstAndTheSyncCountsThem) {
    add_api_location();
    const int before = ops.json("ops_proxy_sync")["block_count_today"].get<int>();
    ops.handles.proxy_rules->rate_rules = {{"/api", 1, 2, "per_ip", ""}};
    const std::set<int> old_workers = workers();
    ASSERT_EQ(ops.json("ops_proxy_config_apply")["success"], true);
    wait_for_new_workers(old_workers);
    httplib::Client web("127.0.0.1", std::stoi(bed["NGINX_PORT"]));
    int refused = 0;
    for (int request = 0; request < 10 && refused == 0; ++request) {
        const auto response = web.Get("/api");
        ASSERT_TRUE(response);
        refused += response->status == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(ops.json("ops_proxy_sync")["block_count_today"].get<int>(), before + refused);
}

TEST_F(OpsProxy, TodaysCountLeavesEarlierDaysOut) {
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
    const std::string log = line(day(std::chrono::hours(24)), 429) +
                            line(day(std::chrono::hours(24)), 429) + line(day({}), 429) +
                            line(day({}), 200) + line(day({}), 429);
    const std::string fixture = bed["WORK_DIR"] + "/access-fixture.log";
    write_file(fixture, log);
    ServerInfo server = **ops.handles.server_info;
    server.access_log = fixture;
    *ops.handles.server_info = server;
    EXPECT_EQ(ops.json("ops_proxy_sync")["block_count_today"], 2);
    EXPECT_EQ(ops.json("ops_proxy_config_count")["block_count_today"], 2);
    std::filesystem::remove(fixture);
}

} // namespace
