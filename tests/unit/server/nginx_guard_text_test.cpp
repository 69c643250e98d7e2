/*
 * Feeds nginx configuration text and rule lists to the guard's text functions and compares what
 * comes back with expected strings, lists or refusals. Most checks compare whole texts, so a
 * changed indent, marker or final line feed fails them just as a lost rule does. One path runs
 * from rules to text through rules_config_text, the opposite one from text to rules through the
 * functions ending in _in, and several tests go both ways to show that nothing is lost. The shared
 * sample kServer is constant, and the helpers work on copies of it.
 */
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

// Works on its own copy and changes the first occurrence only. When the wanted part is absent the
// check fails without ending the test, and the text comes back unchanged instead of replace
// throwing on npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Rule scripts are placed relative to this path: its folder /etc/nginx gives the rule folder
// /etc/nginx/zq_corvane/rl.
const std::string kConf = "/etc/nginx/nginx.conf";

// The text rules_config_text writes for the rules, or the message of its refusal.
std::string written(const std::string& current, const GuardConfig& rules) {
    // Success and refusal are folded into one string, so a single table column can hold either
    // outcome. The prefix keeps a refusal from being mistaken for configuration text.
    auto text = rules_config_text(current, rules, kConf);
    return text ? *text : "refused: " + text.error().message();
}

// The order is blacklist, whitelist, rate rules. A case that needs just a later list passes empty
// braces for the ones before it, as in lists({}, {}, {...}).
GuardConfig lists(std::vector<IpRule> blacklist, std::vector<IpRule> whitelist = {},
                  std::vector<RateRule> rate_rules = {}) {
    GuardConfig rules;
    rules.blacklist = std::move(blacklist);
    rules.whitelist = std::move(whitelist);
    rules.rate_rules = std::move(rate_rules);
    return rules;
}

// kServer without the guard's lines, as the rules text joins them: no final line feed.
std::string bare_server() {
    // The three lines must match kServer to the byte, indentation included; if the sample changes,
    // replaced reports it here.
    std::string text = replaced(kServer,
                                "        # === corvane deny /api\n"
                                "        deny 10.0.0.1;\n"
                                "        # === end corvane deny\n",
                                "");
    // The raw string ends with a line feed after its last brace, and this takes off that one
    // character.
    text.pop_back();
    return text;
}

TEST(NginxGuardText, EachLocationGetsItsDenyListAboveItsAllowListAboveItsLimit) {
    // The script path contains a part computed from the location, so it is asked for instead of
    // spelled out. One rule gives one script, and at(0) throws if there is none.
    const std::string rl = rate_scripts({{"/", 5, 9, "per_ip", ""}}, kConf).at(0).path;
    const struct {
        std::string name;
        GuardConfig rules;
        std::string expected_root; // what follows "location / {"
    } cases[] = {
        // The blacklisted address stays refused although the allowed range covers it.
        {"deny above a covering allow",
         lists({{"127.0.0.2", "scan", "/"}}, {{"127.0.0.0/8", "", "/"}}),
         "        # === corvane deny /\n"
         "        deny 127.0.0.2;  # scan\n"
         "        # === end corvane deny\n"
         "        # === corvane allow /\n"
         "        allow 127.0.0.0/8;\n"
         "        deny all;\n"
         "        # === end corvane allow\n"},
        {"a limit below both", lists({{"192.0.2.9", "", "/"}}, {}, {{"/", 5, 9, "per_ip", ""}}),
         "        # === corvane deny /\n"
         "        deny 192.0.2.9;  # \n"
         "        # === end corvane deny\n"
         "        # === corvane rl /\n"
         "        access_by_lua_file " +
             rl +
             ";\n"
             "        # === end corvane rl /\n"},
        {"an allow list alone", lists({}, {{"2001:db8::/32", "", "/"}, {"10.0.0.1", "", "/"}}),
         "        # === corvane allow /\n"
         "        allow 2001:db8::/32;\n"
         "        allow 10.0.0.1;\n"
         "        deny all;\n"
         "        # === end corvane allow\n"},
    };
    for (const auto& c : cases) {
        // Each case starts from the sample without its /api deny block. None of the rule sets
        // names /api, so the old block has to vanish: the lists passed in are the complete state,
        // not additions to what the text holds.
        std::string expected = bare_server();
        // "location / {\n" is 13 characters long, so the blocks land at the start of the line
        // below it. The search cannot stop at /api or /api2, because a space has to follow the
        // slash.
        expected.insert(expected.find("location / {\n") + 13, c.expected_root);
        // The rule scripts keep their state in ngx.shared.rl_state, which exists only if the http
        // block declares it. Rules without a rate need no such line, and none may appear for them.
        if (!c.rules.rate_rules.empty()) {
            // "http {\n" is 7 characters long, which makes the declaration the first line inside
            // the block.
            expected.insert(expected.find("http {\n") + 7, rate_limit_dictionary_line());
        }
        // The final line feed is back here because blocks were put in. When nothing is inserted
        // the text ends at its last brace, as the undeclared location in the refusal test shows.
        EXPECT_EQ(written(kServer, c.rules), expected + "\n") << c.name;
    }
}

// Writing has to reach a fixed point: whatever older blocks the text starts with, one pass gives
// the current form and a second pass gives the same bytes. Otherwise blocks would pile up with
// each change of the rules.
TEST(NginxGuardText, RulesTextReplacesEveryEarlierFormAndWritingItAgainChangesNothing) {
    // Blocks as earlier versions and earlier steps left them: an allow block above the deny
    // block, a deny block closed by "allow all;", request-limit and zone blocks of an older
    // apply, a rate-limit block under the old script name, a stray start marker.
    const std::string old = "http {\n"
                            "# === corvane zones\n"
                            "    limit_req_zone $binary_remote_addr zone=x:10m rate=1r/s;\n"
                            "# === end corvane zones\n"
                            "    server {\n"
                            "        location / {\n"
                            "  # === corvane allow /\n"
                            "  allow 127.0.0.0/8;\n"
                            "  deny all;\n"
                            "  # === end corvane allow\n"
                            "  # === corvane deny /\n"
                            "  deny 127.0.0.2;\n"
                            "  allow all;\n"
                            "  # === end corvane deny\n"
                            "  # === corvane limit_req /  # rate=1r/s burst=2\n"
                            "  limit_req zone=x burst=2 nodelay;\n"
                            "  # === end corvane limit_req\n"
                            "  # === corvane rl /\n"
                            "  access_by_lua_file /etc/nginx/zq_corvane/rl/root_rate.lua;\n"
                            "  # === end corvane rl /\n"
                            "  # === corvane limit_req_zone stray\n"
                            "            root /srv;\n"
                            "        }\n"
                            "    }\n"
                            "}\n";
    const GuardConfig rules = lists({{"127.0.0.2", "", "/"}}, {{"127.0.0.0/8", "", "/"}});
    const std::string text = written(old, rules);
    // The line "root /srv;" is not the guard's and keeps its place and indent, while the stray
    // start marker above it goes alone, without taking the lines after it along. New blocks are
    // indented by eight spaces whatever the depth of the location.
    EXPECT_EQ(text, "http {\n"
                    "    server {\n"
                    "        location / {\n"
                    "        # === corvane deny /\n"
                    "        deny 127.0.0.2;  # \n"
                    "        # === end corvane deny\n"
                    "        # === corvane allow /\n"
                    "        allow 127.0.0.0/8;\n"
                    "        deny all;\n"
                    "        # === end corvane allow\n"
                    "            root /srv;\n"
                    "        }\n"
                    "    }\n"
                    "}\n");
    // The input now holds blocks in the current form, which are removed and written again in the
    // same place.
    EXPECT_EQ(written(text, rules), text);
    // What the text holds reads back as the rules.
    EXPECT_EQ(blacklist_in(text), rules.blacklist);
    // The closing "deny all;" belongs to the form of an allow block and is not an entry, so it
    // turns up in neither list.
    EXPECT_EQ(whitelist_in(text), rules.whitelist);
    // No rules: nothing of the guard's is left, not even an allow list answering "deny all;".
    EXPECT_EQ(written(text, GuardConfig{}), "http {\n    server {\n        location / {\n"
                                            "            root /srv;\n        }\n    }\n}");
}

// The outcome column holds either the full text or a refusal. The cases about an undeclared
// location and about an allow list beside inherited rules are accepted; they mark where refusing
// stops.
TEST(NginxGuardText, RulesTextRefusesWhatCannotBeWrittenSafely) {
    const struct {
        std::string name;
        std::string current;
        GuardConfig rules;
        std::string outcome;
    } cases[] = {
        {"an undeclared location leaves no trace", kServer, lists({{"192.0.2.9", "", "/ap"}}),
         bare_server()},
        {"a one-line location", "server {\n  location /x { return 200; }\n}\n",
         lists({{"192.0.2.9", "", "/x"}}),
         "refused: location /x 的内容写在同一行里，规则无法插入其中；请先把它改写成多行"},
        {"inherited server rules would be dropped",
         replaced(kServer, "    server {\n",
                  "    server {\n        allow 10.1.0.0/16; deny all;\n"),
         lists({{"192.0.2.9", "", "/"}}),
         "refused: location / 继承了外层 server 块的 allow/deny 规则，在其中加入黑名单会使这些规则"
         "对它失效；请把外层规则移入该 location 后再试"},
        {"an allow list beside inherited rules is no deny list",
         "http {\n  deny 10.9.9.9;\n  server {\n    location /x {\n    }\n  }\n}\n",
         lists({}, {{"127.0.0.2", "", "/x"}}),
         "http {\n  deny 10.9.9.9;\n  server {\n    location /x {\n"
         "        # === corvane allow /x\n        allow 127.0.0.2;\n        deny all;\n"
         "        # === end corvane allow\n    }\n  }\n}\n"},
        {"no address", kServer, lists({{"all", "", "/"}}), "refused: 无效的 IP 地址或网段: all"},
        {"a note that would end its comment", kServer, lists({{"192.0.2.1", "x\nallow all;", "/"}}),
         "refused: 备注不能包含换行: 192.0.2.1"},
        {"a rate out of bounds", kServer, lists({}, {}, {{"/", 0, 5, "per_ip", ""}}),
         "refused: 速率必须是 1 到 100000 之间的整数: 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.current, c.rules), c.outcome) << c.name;
    }
    // The sample's only block has both markers, and a complete text gives a result that tests as
    // true.
    EXPECT_TRUE(check_blocks_complete(kServer));
    // Without its end line the /api block has no known extent, so the error names the location and
    // quotes the missing line for whoever has to repair the file.
    EXPECT_EQ(check_blocks_complete(replaced(kServer, "        # === end corvane deny\n", "")),
              std::unexpected(AppError::nginx("location /api 的黑名单标记块缺少结束行 \"# === end "
                                              "corvane deny\"，请先修复配置文件")));
}

// The function compares two rule sets for one address and names a location that admitted it before
// and refuses it afterwards. A refusal that was already there is not reported, so an unrelated
// change stays possible.
TEST(NginxGuardText, ALockOutIsALocationThatNewlyRefusesTheAddress) {
    const std::string me = "127.0.0.1";
    const GuardConfig none;
    const GuardConfig covering = lists({}, {{"127.0.0.0/8", "", "/"}});
    const struct {
        std::string name;
        GuardConfig before;
        GuardConfig after;
        // Empty means that the change takes no access away from the address.
        std::optional<std::string> refused;
    } cases[] = {
        {"a deny of the address", none, lists({{"127.0.0.1", "", "/api"}}), "/api"},
        {"a deny of a range holding it", none, lists({{"127.0.0.0/8", "", "/"}}), "/"},
        {"a deny of another address", none, lists({{"127.0.0.2", "", "/"}}), std::nullopt},
        {"an allow list without it", none, lists({}, {{"10.0.0.0/8", "", "/"}}), "/"},
        {"an allow list with it", none, covering, std::nullopt},
        {"removing the entry that admitted it",
         lists({}, {{"127.0.0.0/8", "", "/"}, {"10.0.0.0/8", "", "/"}}),
         lists({}, {{"10.0.0.0/8", "", "/"}}), "/"},
        {"already refused before", lists({{"127.0.0.1", "", "/"}}),
         lists({{"127.0.0.1", "", "/"}, {"127.0.0.3", "", "/"}}), std::nullopt},
        {"a v4-mapped range", none, lists({{"::ffff:127.0.0.0/104", "", "/"}}), "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(newly_refused_location(c.before, c.after, me), c.refused) << c.name;
    }
}

// Lines that somebody else wrote must not show up as the guard's entries, since the next writing
// would then treat them as its own.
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
    // The location comes from the start marker. The note runs to the second hash, so "# scanner #
    // more" gives "scanner".
    EXPECT_EQ(blacklist_in(text), (std::vector<IpRule>{{"10.0.0.2", "scanner", "/a"}}));
    // An allow entry reads back without a note even though its line carries one.
    EXPECT_EQ(whitelist_in(text), (std::vector<IpRule>{{"127.0.0.2", "", "/a"}}));
    EXPECT_TRUE(blacklist_in("http {\n}\n").empty());
}

// A blacklist entry's time of addition rides in its comment after the note, so that the
// list shows it after a sync; only a time in its exact form is read as one.
TEST(NginxGuardText, ADenyEntryKeepsItsTimeOfAdditionBehindItsNote) {
    // The fourth value of an entry is its time of addition. The three entries cover a note with a
    // time, a time without a note, and a note without a time.
    const GuardConfig rules = lists({{"10.0.0.5", "扫描", "/", "2026-03-04 05:06"},
                                     {"10.0.0.6", "", "/", "2026-03-04 05:07"},
                                     {"10.0.0.7", "旧条目", "/"}});
    const std::string text = written(kServer, rules);
    // With an empty note both hashes are still written, giving "#  # 2026-03-04 05:07". The time
    // keeps its second place that way; behind a single hash it would be read as the note.
    EXPECT_NE(text.find("        deny 10.0.0.5;  # 扫描 # 2026-03-04 05:06\n"
                        "        deny 10.0.0.6;  #  # 2026-03-04 05:07\n"
                        "        deny 10.0.0.7;  # 旧条目\n"),
              std::string::npos)
        << text;
    // All three entries survive the round trip, the empty note and the missing time included.
    EXPECT_EQ(blacklist_in(text), rules.blacklist);

    // Three near misses: a date without a clock time, a time with more text behind it, and a full
    // time that stands in the place of the note.
    const std::string others = "location / {\n"
                               "  # === corvane deny /\n"
                               "  deny 10.0.0.8;  # note # 2026-03-04\n"
                               "  deny 10.0.0.9;  # note # 2026-03-04 05:06 extra\n"
                               "  deny 10.0.0.10;  # 2026-03-04 05:06\n"
                               "  allow all;\n"
                               "  # === end corvane deny\n"
                               "}\n";
    // For the first two the text behind the second hash is dropped and no time is set. The third
    // keeps its text as the note, because the place decides before the form does.
    EXPECT_EQ(blacklist_in(others), (std::vector<IpRule>{{"10.0.0.8", "note", "/"},
                                                         {"10.0.0.9", "note", "/"},
                                                         {"10.0.0.10", "2026-03-04 05:06", "/"}}));
}

// Root leads the list wherever it stands in the text. The others follow in the order of the text,
// and a location declared twice is listed twice.
TEST(NginxGuardText, LocationsListRootFirstWithModifiers) {
    // Root is offered even when the text declares no location at all.
    EXPECT_EQ(locations_in("http {\n}\n"), (std::vector<std::string>{"/"}));
    // A modifier stays in front of the path with one space between, and the brace may touch the
    // path: "location = /lua{" gives "= /lua". Root is declared fifth here and still comes first.
    EXPECT_EQ(locations_in("location /api {\n location = /lua{\n location ~ \\.php$ {\n"
                           "location @named {\n location / {\n location /api {\n"),
              (std::vector<std::string>{"/", "/api", "= /lua", "~ \\.php$", "@named", "/api"}));
}

// Cutting from a start marker without finding its own end could swallow foreign configuration, so
// a block goes only when its end marker follows before any other block starts.
TEST(NginxGuardText, MarkedBlocksAreCutOnlyWhenComplete) {
    // The markers are given without indentation, while the first case indents some of them by two
    // spaces: the blanks around a marker do not count.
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
    // The text is put together again from its lines, so each result ends with a line feed even
    // where the input had none, and "a\r\nb" comes back as "a\nb\n".
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(remove_marked_block(in, start, end), out) << in;
    }
}

// Both names are built from the location: outer slashes go, characters other than letters and
// digits become underscores, and long names are cut. Locations that leave nothing usable are
// called root.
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
    // "/.well-known" shows where the two names part: the file name keeps the leading underscore
    // that the dot became, the zone name drops it before "_limit" is added. The long location is
    // cut after its first 20 letters, abcdefghijklmnopqrst.
    for (const auto& c : cases) {
        EXPECT_EQ(location_file_name(c.location), c.file) << c.location;
        EXPECT_EQ(limit_zone_name(c.location), c.zone) << c.location;
    }
}

// Shortened names can coincide, and two locations sharing one script would overwrite each other's
// limit. The path therefore carries an extra part that tells them apart.
TEST(NginxGuardText, ScriptPathsOfDifferentLocationsNeverMeet) {
    const std::string conf = "/etc/nginx/nginx.conf";
    EXPECT_EQ(rule_folder(conf), "/etc/nginx/zq_corvane/rl");
    const std::string root = rate_script_path(conf, "/");
    EXPECT_TRUE(root.starts_with("/etc/nginx/zq_corvane/rl/root_")) << root;
    EXPECT_TRUE(root.ends_with("_rate.lua")) << root;
    // Comparing lengths fixes the extra part at eight characters without tying this check to its
    // value.
    EXPECT_EQ(root.size(), std::string("/etc/nginx/zq_corvane/rl/root_12345678_rate.lua").size());
    // The first pair meets because "-" turns into "_", the second because both locations agree in
    // the 20 letters that are kept.
    for (const auto& [a, b] : {std::pair{"/a-b", "/a_b"}, std::pair{"/abcdefghijklmnopqrst/one",
                                                                    "/abcdefghijklmnopqrst/two"}}) {
        // Proves that the pair really collides; without this the next check would say nothing
        // about the extra part.
        EXPECT_EQ(location_file_name(a), location_file_name(b));
        EXPECT_NE(rate_script_path(conf, a), rate_script_path(conf, b)) << a << " " << b;
    }
    // A bare file name has an empty folder, so the path starts at the slash. The full value is
    // spelled out here because configurations already written refer to scripts by path: a
    // different result for the same location would no longer match them.
    EXPECT_EQ(rate_script_path("nginx.conf", "/"), "/zq_corvane/rl/root_8a5edab2_rate.lua");
}

// The shared tail keeps "tokens,time" for each key and refills by elapsed time up to the burst.
// With rate 10 and 0.5 tokens left 0.2 seconds ago, 2.5 are available and 1.5 are stored after the
// request. An unknown key starts with a full burst. A refused request returns before the store, so
// the waiting time goes on counting from the older entry.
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
    // The key joins the client address and the location, which gives each client a bucket of its
    // own for each location.
    EXPECT_EQ(lua_rule_head("/api", 10, 20, "per_ip", {}),
              "-- corvane rl: loc=/api rate=10 burst=20 scope=per_ip ips=\n"
              "local rs = ngx.shared.rl_state\n"
              "local rate = 10\n"
              "local burst = 20\n"
              "local key = \"b:\" .. ngx.var.binary_remote_addr .. \":/api\"\n" +
                  tail);
    // With scope "all" the key has no address, so all clients draw from one bucket. The location
    // stands inside a Lua string there, so its quote and backslash are escaped; unescaped, the
    // quote would end the string early. The comment line above carries it as it is.
    EXPECT_EQ(lua_rule_head("/a\"b\\c", 1, 2, "all", {}),
              "-- corvane rl: loc=/a\"b\\c rate=1 burst=2 scope=all ips=\n"
              "local rs = ngx.shared.rl_state\n"
              "local rate = 1\n"
              "local burst = 2\n"
              "local key = \"b:shared:/a\\\"b\\\\c\"\n" +
                  tail);
    // A client that is not a target leaves the script before the bucket is touched. Those that are
    // targets do not share a bucket, since the key still holds the client's own address.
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

// The scripts serve as the record of the rate rules, so the values put into the head must come out
// again.
TEST(NginxGuardText, ScriptsReadBackAsTheirRules) {
    const std::string two = lua_rule_head("/api", 3, 4, "specific", {"127.0.0.2", "::1"});
    EXPECT_EQ(parse_target_ips(two), (std::vector<std::string>{"127.0.0.2", "::1"}));
    // Reading is lenient: blanks, doubled commas, an empty entry, a missing pair of quotes and a
    // surplus brace leave just the two names.
    EXPECT_EQ(parse_target_ips("  local target_ips = { \"a\" ,, \"\" , b }}\n"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parse_target_ips("local rate = 1\n").empty());
    // One script with two targets becomes two rules that share rate, burst and scope, the reverse
    // of how rate_scripts gathers them.
    EXPECT_EQ(rules_of_script("/api", two),
              (std::vector<RateRule>{{"/api", 3, 4, "specific", "127.0.0.2"},
                                     {"/api", 3, 4, "specific", "::1"}}));
    EXPECT_EQ(rules_of_script("/", lua_rule_head("/", 1, 2, "all", {})),
              (std::vector<RateRule>{{"/", 1, 2, "all", ""}}));
    // An unreadable rate, a zero burst and a missing scope fall back to 10, 20 and "per_ip", so a
    // damaged script still shows as a limit instead of disappearing from the list.
    EXPECT_EQ(rules_of_script("/", "local rate = x\nlocal burst = 0\n"),
              (std::vector<RateRule>{{"/", 10, 20, "per_ip", ""}}));
}

// An earlier apply limited per client with request-limit blocks: they read back as rules, so
// the next change writes them as scripts rather than dropping a limit no list showed.
TEST(NginxGuardText, RequestLimitBlocksOfAnEarlierApplyReadBackAsRules) {
    // Rate and burst are read from the start marker: "rate=5r/s burst=10" gives 5 and 10. The
    // directive below it names a zone but no rate, so it could not supply both. Each of the other
    // three blocks has a single defect.
    const std::string text = "  # === corvane limit_req /api  # rate=5r/s burst=10\n"
                             "  limit_req zone=a burst=10 nodelay;\n"
                             "  # === end corvane limit_req\n"
                             "  # === corvane limit_req = /x  # rate=0r/s burst=10\n"
                             "  # === end corvane limit_req\n"
                             "  # === corvane limit_req /  # rate=7r/s burst=abc\n"
                             "  # === end corvane limit_req\n"
                             "  # === corvane limit_req /open  # rate=1r/s burst=1\n";
    EXPECT_EQ(request_limits_in(text), (std::vector<RateRule>{{"/api", 5, 10, "per_ip", ""}}))
        << "a zero rate, an unreadable burst and a block without its end are left out";
}

TEST(NginxGuardText, RateValuesAreCheckedAndTargetsMadeCanonical) {
    // The accepted result is the target in its canonical spelling, so 2001:db8:0::1 and
    // 2001:db8::1 count as one target when rules are compared. The 1 given for rate and burst is
    // the lowest value allowed.
    EXPECT_EQ(check_rate_values("/api", 1, 1, "specific", "2001:db8:0::1"), "2001:db8::1");
    EXPECT_EQ(check_rate_values("/api", 1, 1, "per_ip", ""), "");
    // Each row spoils one value and leaves the others valid, so the message shows which check
    // refused it. 100001 is the first rate above the range.
    const struct {
        std::string location;
        std::uint32_t rate;
        std::uint32_t burst;
        std::string scope;
        std::string target;
        std::string message;
    } refused[] = {
        {"/api", 0, 5, "per_ip", "", "速率必须是 1 到 100000 之间的整数: 0"},
        {"/api", 100001, 5, "per_ip", "", "速率必须是 1 到 100000 之间的整数: 100001"},
        {"/api", 5, 0, "per_ip", "", "突发必须是 1 到 100000 之间的整数: 0"},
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

// A block names its script in the configuration text, which can also be edited by hand. That path
// is accepted only when it lies in the rule folder.
TEST(NginxGuardText, RateLimitBlocksNameTheirScriptsOnlyInsideTheRuleFolder) {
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
    const auto blocks = rate_limit_blocks_in(text, kConf);
    // The checks below index the list, so the test has to stop here if the count is wrong.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].script_path, old_path);
    // The block of /x still counts as a limit, but the path it names is replaced by the one
    // computed for the location.
    EXPECT_EQ(blocks[1].script_path, rate_script_path(kConf, "/x"));
}

// A location has one script and so one rate and burst. Adding a rule therefore changes or replaces
// what the location had, and only "specific" rules may stand side by side, one for each target.
TEST(NginxGuardText, RateRulesKeepOneRateAPerLocationAndGatherSpecificTargets) {
    std::vector<RateRule> rules;
    add_rate_rule(rules, "/api", 5, 9, "per_ip", "");
    add_rate_rule(rules, "/api", 6, 9, "per_ip", "");
    add_rate_rule(rules, "/", 1, 1, "all", "");
    // The second rule for /api took the place of the first, with rate 6 instead of 5, and kept its
    // position ahead of root.
    EXPECT_EQ(rules, (std::vector<RateRule>{{"/api", 6, 9, "per_ip", ""}, {"/", 1, 1, "all", ""}}));
    // Changing the scope removes the per_ip rule of /api; the new one goes to the end, behind
    // root.
    add_rate_rule(rules, "/api", 4, 20, "specific", "2001:db8::1");
    // The new rate 3 also applies to the target added before with 4, because both end up in the
    // same script.
    add_rate_rule(rules, "/api", 3, 20, "specific", "127.0.0.2");
    // Adding the same target once more leaves a single entry.
    add_rate_rule(rules, "/api", 3, 20, "specific", "127.0.0.2");
    EXPECT_EQ(rules, (std::vector<RateRule>{{"/", 1, 1, "all", ""},
                                            {"/api", 3, 20, "specific", "2001:db8::1"},
                                            {"/api", 3, 20, "specific", "127.0.0.2"}}));
    // Three rules make two scripts, one for each location, in the order in which the locations
    // appear.
    const auto scripts = rate_scripts(rules, kConf);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1].text,
              lua_rule_head("/api", 3, 20, "specific", {"2001:db8::1", "127.0.0.2"}));

    // The target is given in another spelling and still finds 2001:db8::1, so it is normalized
    // before comparing. The second target of /api keeps its limit.
    remove_rate_rules(rules, "/api", std::string("specific"), std::string("2001:db8:0::1"));
    EXPECT_EQ(rules, (std::vector<RateRule>{{"/", 1, 1, "all", ""},
                                            {"/api", 3, 20, "specific", "127.0.0.2"}}));
    // An empty target, as the page sends it, takes the location's whole limit.
    remove_rate_rules(rules, "/api", std::string(""), std::string(""));
    EXPECT_EQ(rules, (std::vector<RateRule>{{"/", 1, 1, "all", ""}}));
}

// Taking a comment or a similar name for the declaration would leave it out of the text, and the
// scripts would then find no ngx.shared.rl_state to work with.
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
    // The name must match as a whole word, so rl_state_other does not count, while extra blanks
    // between the words and a comment behind the directive do no harm.
    for (const auto& [text, present] : cases) {
        EXPECT_EQ(has_rate_limit_dictionary(text), present) << text;
    }
    // Both spellings of the opening line are recognized, indented or not, and each one gets the
    // directive right below it. The carriage return of the second is gone from the result.
    EXPECT_EQ(insert_in_http_block("a\n  http{\nhttp {\r\nb", "    x;\n"),
              "a\n  http{\n    x;\nhttp {\n    x;\nb\n");
    // A comment behind the brace means that the line is not the opening alone, and without any
    // such line the call refuses instead of returning the text unchanged.
    EXPECT_EQ(insert_in_http_block("http { # main\n}\n", "    x;\n"),
              std::unexpected(
                  AppError::nginx("配置文件中没有单独一行的 \"http {\"，无法加入所需的指令")));
}

// These predicates return true for what stays in a list, so a removal passes its list through them
// and loses the entries that match.
TEST(NginxGuardText, PredicatesKeepWhatDiffers) {
    EXPECT_TRUE(not_equal_filter("a")("b"));
    EXPECT_FALSE(location_differs("/api")("/api"));
    // A rule is dropped when its location, its target and the scope "specific" all match. The same
    // target under "per_ip" stays, and so does the same target at /api2.
    const auto keep = rate_rule_matches("/api", "127.0.0.2");
    EXPECT_FALSE(keep({"/api", 1, 1, "specific", "127.0.0.2"}));
    EXPECT_TRUE(keep({"/api", 1, 1, "per_ip", "127.0.0.2"}));
    EXPECT_TRUE(keep({"/api2", 1, 1, "specific", "127.0.0.2"}));
}

} // namespace
