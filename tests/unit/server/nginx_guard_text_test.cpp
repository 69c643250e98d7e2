#include "server/nginx_guard.h"
#include "server/nginx_guard_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nginx_guard;

// A server with the root location, /api with a deny block and /api2 beside it.
const std::string kServer = R"(http {
    server {
        location / {
            root /srv;
        }
        location /api {
        # === corvane deny /api
        deny 10.0.0.1;
        # === end corvane deny
            root /srv;
        }
        location /api2 {
            root /srv;
        }
    }
}
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct EditCase {
    std::string name;
    std::string in;
    std::string ip;
    std::string location;
    std::string out; // the expected text, or the expected error message
    bool refused = false;
};

void expect_edit(const EditCase& c, const Result<std::string>& result) {
    if (c.refused) {
        ASSERT_FALSE(result.has_value()) << c.name << ": " << *result;
        EXPECT_EQ(result.error(), AppError::nginx(c.out)) << c.name;
    } else {
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().to_string();
        EXPECT_EQ(*result, c.out) << c.name;
    }
}

TEST(NginxGuardText, BlacklistAddsWriteOnlyDenyLinesInsideTheLocation) {
    const std::vector<EditCase> cases = {
        {"root location beside the /api block", kServer, "192.0.2.9", "/",
         replaced(kServer, "        location / {\n",
                  "        location / {\n"
                  "        # === corvane deny /\n"
                  "        deny 192.0.2.9;\n"
                  "        # === end corvane deny\n")},
        {"second address goes above the end marker", kServer, "2001:db8::/32", "/api",
         replaced(kServer, "        deny 10.0.0.1;\n",
                  "        deny 10.0.0.1;\n        deny 2001:db8::/32;\n")},
        {"/api2 is not /api", kServer, "192.0.2.9", "/api2",
         replaced(kServer, "        location /api2 {\n",
                  "        location /api2 {\n"
                  "        # === corvane deny /api2\n"
                  "        deny 192.0.2.9;\n"
                  "        # === end corvane deny\n")},
        {"an older block loses its allow all",
         replaced(kServer, "        deny 10.0.0.1;\n",
                  "        deny 10.0.0.1;\n        allow all;\n"),
         "192.0.2.9", "/api",
         replaced(kServer, "        deny 10.0.0.1;\n",
                  "        deny 10.0.0.1;\n        deny 192.0.2.9;\n")},
        {"carriage returns are dropped",
         "http {\r\n    server {\r\n        location /x {\r\n        }\r\n    }\r\n}", "::1", "/x",
         "http {\n    server {\n        location /x {\n"
         "        # === corvane deny /x\n        deny ::1;\n        # === end corvane deny\n"
         "        }\n    }\n}\n"},
        {"every server block declaring the location gets it",
         "server {\n  location /x {\n  }\n}\nserver {\n  location /x{\n  }\n}\n", "192.0.2.9", "/x",
         "server {\n  location /x {\n"
         "        # === corvane deny /x\n        deny 192.0.2.9;\n        # === end corvane deny\n"
         "  }\n}\nserver {\n  location /x{\n"
         "        # === corvane deny /x\n        deny 192.0.2.9;\n        # === end corvane deny\n"
         "  }\n}\n"},
        {"a modifier is part of the location", "server {\n  location = /lua {\n  }\n}\n",
         "192.0.2.9", "= /lua",
         "server {\n  location = /lua {\n"
         "        # === corvane deny = /lua\n        deny 192.0.2.9;\n"
         "        # === end corvane deny\n  }\n}\n"},
        {"an undeclared location is refused", kServer, "192.0.2.9", "/ap", "未找到 location: /ap",
         true},
        {"a one-line location is refused", "server {\n  location /x { return 200; }\n}\n",
         "192.0.2.9", "/x", "location /x 的内容写在同一行里，规则无法插入其中；请先把它改写成多行",
         true},
        {"a block without its end marker is refused",
         replaced(kServer, "        # === end corvane deny\n", ""), "192.0.2.9", "/api",
         "location /api 的黑名单标记块缺少结束行 \"# === end corvane deny\"，请先修复配置文件",
         true},
        {"inherited server rules would be dropped",
         replaced(kServer, "    server {\n",
                  "    server {\n        allow 10.1.0.0/16; deny all;\n"),
         "192.0.2.9", "/",
         "location / 继承了外层 server 块的 allow/deny 规则，在其中加入黑名单会使这些规则对它"
         "失效；请把外层规则移入该 location 后再试",
         true},
        {"a location with rules of its own keeps them",
         "http {\n  deny 10.9.9.9;\n  server {\n    location /x {\n      allow 127.0.0.2;\n"
         "      deny all;\n    }\n  }\n}\n",
         "192.0.2.9", "/x",
         "http {\n  deny 10.9.9.9;\n  server {\n    location /x {\n"
         "        # === corvane deny /x\n        deny 192.0.2.9;\n        # === end corvane deny\n"
         "      allow 127.0.0.2;\n      deny all;\n    }\n  }\n}\n"},
    };
    for (const EditCase& c : cases) {
        expect_edit(c, with_blacklist_ip(c.in, c.ip, c.location));
    }
}

TEST(NginxGuardText, WhitelistAddsAdmitTheAddressAndDenyTheRest) {
    const std::string block = "        # === corvane allow /api2\n"
                              "        allow 127.0.0.2;\n"
                              "        deny all;\n"
                              "        # === end corvane allow\n";
    const std::string with_block =
        replaced(kServer, "        location /api2 {\n", "        location /api2 {\n" + block);
    const std::vector<EditCase> cases = {
        {"a new block", kServer, "127.0.0.2", "/api2", with_block},
        {"a second address goes above deny all", with_block, "127.0.0.3", "/api2",
         replaced(with_block, "        allow 127.0.0.2;\n",
                  "        allow 127.0.0.2;\n        allow 127.0.0.3;\n")},
        {"a block whose deny all was deleted gets it back",
         replaced(with_block, "        deny all;\n", ""), "127.0.0.3", "/api2",
         replaced(with_block, "        allow 127.0.0.2;\n",
                  "        allow 127.0.0.2;\n        allow 127.0.0.3;\n")},
        {"a block without its end marker is refused",
         replaced(with_block, "        # === end corvane allow\n", ""), "127.0.0.3", "/api2",
         "location /api2 的白名单标记块缺少结束行 \"# === end corvane allow\"，请先修复配置文件",
         true},
    };
    for (const EditCase& c : cases) {
        expect_edit(c, with_whitelist_ip(c.in, c.ip, c.location));
    }
}

TEST(NginxGuardText, RemovalsTouchOnlyEntriesInsideMarkedBlocks) {
    const std::string text = "location /a {\n"
                             "  deny 10.0.0.1;\n"
                             "  deny all;\n"
                             "  # === corvane deny /a\n"
                             "  deny 10.0.0.1;\n"
                             "  allow all;\n"
                             "  # === end corvane deny\n"
                             "}\n"
                             "location /b {\n"
                             "  # === corvane deny /b\n"
                             "  deny 10.0.0.1;  # scanner\n"
                             "  deny 10.0.0.12;\n"
                             "  # === end corvane deny\n"
                             "  allow all;\n"
                             "}";
    EXPECT_EQ(without_blacklist_ip(text, "10.0.0.1"), "location /a {\n"
                                                      "  deny 10.0.0.1;\n"
                                                      "  deny all;\n"
                                                      "  # === corvane deny /a\n"
                                                      "  # === end corvane deny\n"
                                                      "}\n"
                                                      "location /b {\n"
                                                      "  # === corvane deny /b\n"
                                                      "  deny 10.0.0.12;\n"
                                                      "  # === end corvane deny\n"
                                                      "  allow all;\n"
                                                      "}");
    // Nothing of the user's own lines matches an address that no block holds.
    EXPECT_EQ(without_blacklist_ip(text, "10.0.0.2"), text);
}

TEST(NginxGuardText, WhitelistRemovalCutsEveryBlockLeftWithoutAnAddress) {
    const auto block = [](const std::string& location, const std::string& entries) {
        return "  # === corvane allow " + location + "\n" + entries +
               "  deny all;\n  # === end corvane allow\n";
    };
    const std::string text = "location /a {\n" + block("/a", "  allow 127.0.0.2;\n") +
                             "}\nlocation /b {\n" +
                             block("/b", "  allow 127.0.0.2;\n  allow 127.0.0.3;\n") +
                             "}\nlocation /c {\n" + block("/c", "") + "  deny all;\n}\n";
    // The last address of /a goes with its block, /b keeps its other address, and the block
    // of /c that already held none goes too; the user's own "deny all;" stays.
    EXPECT_EQ(without_whitelist_ip(text, "127.0.0.2"), "location /a {\n}\nlocation /b {\n" +
                                                           block("/b", "  allow 127.0.0.3;\n") +
                                                           "}\nlocation /c {\n  deny all;\n}\n");
    // Removing one of two keeps the block, also behind another location's block.
    const std::string two = "location /a {\n" + block("/a", "  allow 127.0.0.9;\n") +
                            "}\nlocation /b {\n" +
                            block("/b", "  allow 127.0.0.2;\n  allow 127.0.0.3;\n") + "}";
    EXPECT_EQ(without_whitelist_ip(two, "127.0.0.3"),
              "location /a {\n" + block("/a", "  allow 127.0.0.9;\n") + "}\nlocation /b {\n" +
                  block("/b", "  allow 127.0.0.2;\n") + "}");
}

TEST(NginxGuardText, ListsShowOnlyEntriesOfCompleteBlocks) {
    const std::string text = "deny 10.0.0.1;\n"
                             "location /a {\n"
                             "  # === corvane deny /a\n"
                             "  deny 10.0.0.2;  # scanner # more\n"
                             "  deny all;\n"
                             "  # === end corvane deny\n"
                             "  deny 10.0.0.3;\n"
                             "  # === corvane allow /a\n"
                             "  allow 127.0.0.2;  # note\n"
                             "  deny all;\n"
                             "  # === end corvane allow\n"
                             "  # === corvane deny /broken\n"
                             "  deny 10.0.0.4;\n"
                             "}\n";
    EXPECT_EQ(blacklist_in(text), (std::vector<IpRule>{{"10.0.0.2", "scanner", "/a"}}));
    EXPECT_EQ(whitelist_in(text), (std::vector<IpRule>{{"127.0.0.2", "", "/a"}}));
    EXPECT_TRUE(blacklist_in("http {\n}\n").empty());
}

TEST(NginxGuardText, LocationsListRootFirstWithModifiers) {
    EXPECT_EQ(locations_in("http {\n}\n"), (std::vector<std::string>{"/"}));
    EXPECT_EQ(locations_in("location /api {\n location = /lua{\n location ~ \\.php$ {\n"
                           "location @named {\n location / {\n location /api {\n"),
              (std::vector<std::string>{"/", "/api", "= /lua", "~ \\.php$", "@named", "/api"}));
}

TEST(NginxGuardText, MarkedBlocksAreCutOnlyWhenComplete) {
    const std::string start = "# === corvane rl /a";
    const std::string end = "# === end corvane rl /a";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\n  " + start + "\n  x\n  " + end + "\nb\n  " + start + "\n" + end + "\n", "a\nb\n"},
        // No end marker: the text from the start marker on stays.
        {"a\n" + start + "\nx\ny", "a\n" + start + "\nx\ny\n"},
        // Another block starts before the end marker: this one is broken, the next one goes.
        {start + "\nx\n# === corvane rl /b\n" + end + "\n",
         start + "\nx\n# === corvane rl /b\n" + end + "\n"},
        {"a\r\nb", "a\nb\n"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(remove_marked_block(in, start, end), out) << in;
    }
}

TEST(NginxGuardText, FileAndZoneNamesKeepLettersAndDigitsOfAnyScript) {
    const struct {
        std::string location;
        std::string file;
        std::string zone;
    } cases[] = {
        {"/", "root", "root_limit"},
        {"", "root", "root_limit"},
        {"/api/admin/", "api_admin", "api_admin_limit"},
        {"/.well-known", "_well_known", "well_known_limit"},
        {"/-/", "root", "root_limit"},
        {"/abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst_limit"},
        {"/产品/列表", "产品_列表", "产品_列表_limit"},
        {"/café-2", "café_2", "café_2_limit"},
        {"/~user", "_user", "user_limit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(location_file_name(c.location), c.file) << c.location;
        EXPECT_EQ(limit_zone_name(c.location), c.zone) << c.location;
    }
}

TEST(NginxGuardText, ScriptPathsOfDifferentLocationsNeverMeet) {
    const std::string conf = "/etc/nginx/nginx.conf";
    EXPECT_EQ(rule_folder(conf), "/etc/nginx/zq_corvane/rl");
    const std::string root = rate_script_path(conf, "/");
    EXPECT_TRUE(root.starts_with("/etc/nginx/zq_corvane/rl/root_")) << root;
    EXPECT_TRUE(root.ends_with("_rate.lua")) << root;
    EXPECT_EQ(root.size(), std::string("/etc/nginx/zq_corvane/rl/root_12345678_rate.lua").size());
    for (const auto& [a, b] : {std::pair{"/a-b", "/a_b"}, std::pair{"/abcdefghijklmnopqrst/one",
                                                                    "/abcdefghijklmnopqrst/two"}}) {
        EXPECT_EQ(location_file_name(a), location_file_name(b));
        EXPECT_NE(rate_script_path(conf, a), rate_script_path(conf, b)) << a << " " << b;
    }
    EXPECT_EQ(rate_script_path("nginx.conf", "/"), "/zq_corvane/rl/root_8a5edab2_rate.lua");
}

TEST(NginxGuardText, RuleScriptIsTheTokenBucketForTheScope) {
    const std::string tail = "local now = ngx.now()\n"
                             "local bucket = rs:get(key)\n"
                             "local tokens = burst\n"
                             "local lt = now\n"
                             "if bucket then\n"
                             "local ts, lts = bucket:match(\"^([%d.]+),([%d.]+)$\")\n"
                             "tokens = tonumber(ts) or burst\n"
                             "lt = tonumber(lts) or now\n"
                             "local el = now - lt\n"
                             "if el > 0 then tokens = math.min(burst, tokens + el * rate); "
                             "lt = now end\n"
                             "end\n"
                             "if tokens < 1 then\n"
                             "ngx.header[\"Retry-After\"] = math.ceil(1 / rate)\n"
                             "return ngx.exit(429)\n"
                             "end\n"
                             "tokens = tokens - 1\n"
                             "rs:set(key, string.format(\"%.6f,%.3f\", tokens, lt), 60)\n";
    EXPECT_EQ(lua_rule_head("/api", 10, 20, "per_ip", {}),
              "-- corvane rl: loc=/api rate=10 burst=20 scope=per_ip ips=\n"
              "local rs = ngx.shared.rl_state\n"
              "local rate = 10\n"
              "local burst = 20\n"
              "local key = \"b:\" .. ngx.var.binary_remote_addr .. \":/api\"\n" +
                  tail);
    EXPECT_EQ(lua_rule_head("/a\"b\\c", 1, 2, "all", {}),
              "-- corvane rl: loc=/a\"b\\c rate=1 burst=2 scope=all ips=\n"
              "local rs = ngx.shared.rl_state\n"
              "local rate = 1\n"
              "local burst = 2\n"
              "local key = \"b:shared:/a\\\"b\\\\c\"\n" +
                  tail);
    EXPECT_EQ(lua_rule_head("/", 5, 7, "specific", {"127.0.0.2", "::1"}),
              "-- corvane rl: loc=/ rate=5 burst=7 scope=specific ips=\"127.0.0.2\", \"::1\"\n"
              "local rs = ngx.shared.rl_state\n"
              "local rate = 5\n"
              "local burst = 7\n"
              "local target_ips = { \"127.0.0.2\", \"::1\" }\n"
              "local client_ip = ngx.var.remote_addr\n"
              "local matched = false\n"
              "for _, tip in ipairs(target_ips) do if client_ip == tip then matched = true; "
              "break end end\n"
              "if not matched then return end\n"
              "local key = \"b:\" .. ngx.var.binary_remote_addr .. \":/\"\n" +
                  tail);
    // Without targets "specific" limits every client.
    EXPECT_EQ(lua_rule_head("/", 5, 7, "specific", {}).find("target_ips"), std::string::npos);
}

TEST(NginxGuardText, ScriptsReadBackAsTheirRules) {
    const std::string two = lua_rule_head("/api", 3, 4, "specific", {"127.0.0.2", "::1"});
    EXPECT_EQ(parse_target_ips(two), (std::vector<std::string>{"127.0.0.2", "::1"}));
    EXPECT_EQ(parse_target_ips("  local target_ips = { \"a\" ,, \"\" , b }}\n"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parse_target_ips("local rate = 1\n").empty());
    EXPECT_EQ(rules_of_script("/api", two),
              (std::vector<RateRule>{{"/api", 3, 4, "specific", "127.0.0.2"},
                                     {"/api", 3, 4, "specific", "::1"}}));
    EXPECT_EQ(rules_of_script("/", lua_rule_head("/", 1, 2, "all", {})),
              (std::vector<RateRule>{{"/", 1, 2, "all", ""}}));
    EXPECT_EQ(rules_of_script("/", "local rate = x\nlocal burst = 0\n"),
              (std::vector<RateRule>{{"/", 10, 20, "per_ip", ""}}));
}

TEST(NginxGuardText, RateValuesAreCheckedAndTargetsMadeCanonical) {
    EXPECT_EQ(check_rate_values("/api", 1, 1, "specific", "2001:db8:0::1"), "2001:db8::1");
    EXPECT_EQ(check_rate_values("/api", 1, 1, "per_ip", ""), "");
    const struct {
        std::string location;
        std::uint32_t rate;
        std::uint32_t burst;
        std::string scope;
        std::string target;
        std::string message;
    } refused[] = {
        {"/api", 0, 5, "per_ip", "", "限速速率必须至少为 1: 0"},
        {"/api", 5, 0, "per_ip", "", "突发容量必须至少为 1: 0"},
        {"/api", 5, 5, "specific", "10.0.0.0/8", "限速目标必须是单个 IP 地址: 10.0.0.0/8"},
        {"/api", 5, 5, "specific", "all", "限速目标必须是单个 IP 地址: all"},
        {"/a;b", 5, 5, "per_ip", "", "无效的 location: /a;b"},
        {"/a\nb", 5, 5, "per_ip", "", "无效的 location: /a\nb"},
        {"/a{", 5, 5, "per_ip", "", "无效的 location: /a{"},
        {"/api", 5, 5, "per\nip", "", "无效的限速范围: per\nip"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(check_rate_values(c.location, c.rate, c.burst, c.scope, c.target),
                  std::unexpected(AppError::nginx(c.message)))
            << c.message;
    }
}

TEST(NginxGuardText, RateLimitBlockReplacesTheLocationsEarlierOne) {
    const std::string conf = "/etc/nginx/nginx.conf";
    const std::string old_path = "/etc/nginx/zq_corvane/rl/api_rate.lua";
    const std::string text = "server {\n"
                             "  location /api {\n"
                             "        # === corvane rl /api\n"
                             "        access_by_lua_file " +
                             old_path +
                             ";\n"
                             "        # === end corvane rl /api\n"
                             "  }\n"
                             "  location /x {\n"
                             "        # === corvane rl /x\n"
                             "        access_by_lua_file /etc/passwd;\n"
                             "        # === end corvane rl /x\n"
                             "  }\n"
                             "}\n";
    // Scripts named the old way are still found; a path outside the rule folder is not taken.
    EXPECT_EQ(rate_limit_script_in(text, "/api", conf), old_path);
    EXPECT_EQ(rate_limit_blocks_in(text, conf)[1].script_path, rate_script_path(conf, "/x"));
    EXPECT_EQ(rate_limit_script_in(text, "/y", conf), std::nullopt);

    const std::string fresh = rate_script_path(conf, "/api");
    EXPECT_EQ(with_rate_limit_block(text, "/api", fresh),
              "server {\n"
              "  location /api {\n"
              "        # === corvane rl /api\n"
              "        access_by_lua_file " +
                  fresh +
                  ";\n"
                  "        # === end corvane rl /api\n"
                  "  }\n" +
                  text.substr(text.find("  location /x {")));
    EXPECT_EQ(without_rate_limit_block(text, "/api"),
              "server {\n  location /api {\n  }\n" + text.substr(text.find("  location /x {")));
}

TEST(NginxGuardText, OnlyAnUncommentedDirectiveCountsAsTheDictionary) {
    const struct {
        std::string text;
        bool present;
    } cases[] = {
        {"http {\n    lua_shared_dict rl_state 20m;\n}\n", true},
        {"http {\n    lua_shared_dict  rl_state 1m; # ours\n}\n", true},
        {"http {\n    # lua_shared_dict rl_state 20m;\n}\n", false},
        {"http {\n    gzip on; # lua_shared_dict rl_state 20m;\n}\n", false},
        {"http {\n    lua_shared_dict rl_state_other 20m;\n}\n", false},
        {"http {\n    set $x \"lua_shared_dict rl_state\";\n}\n", false},
    };
    for (const auto& [text, present] : cases) {
        EXPECT_EQ(has_rate_limit_dictionary(text), present) << text;
    }
    EXPECT_EQ(insert_in_http_block("a\n  http{\nhttp {\r\nb", "    x;\n"),
              "a\n  http{\n    x;\nhttp {\n    x;\nb\n");
    EXPECT_EQ(insert_in_http_block("http { # main\n}\n", "    x;\n"),
              std::unexpected(
                  AppError::nginx("配置文件中没有单独一行的 \"http {\"，无法加入所需的指令")));
}

TEST(NginxGuardText, PredicatesKeepWhatDiffers) {
    EXPECT_TRUE(not_equal_filter("a")("b"));
    EXPECT_FALSE(location_differs("/api")("/api"));
    const auto keep = rate_rule_matches("/api", "127.0.0.2");
    EXPECT_FALSE(keep({"/api", 1, 1, "specific", "127.0.0.2"}));
    EXPECT_TRUE(keep({"/api", 1, 1, "per_ip", "127.0.0.2"}));
    EXPECT_TRUE(keep({"/api2", 1, 1, "specific", "127.0.0.2"}));
}

} // namespace
