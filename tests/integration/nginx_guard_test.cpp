/*
 * Changes the access and rate-limit rules of a running nginx over SSH and checks the result in the
 * configuration text, in the rule lists and in the answers given to different loopback addresses.
 * SetUp opens the session and applies a fixture configuration; TearDown applies the original again
 * and deletes the rule folder. Operations whose effect is then tested by requests run inside
 * reloaded(), which waits until new workers have replaced the old. The rules live in two places
 * that must agree, marked blocks in the configuration and Lua scripts in the rule folder, so the
 * tests look at both.
 */
#include "server/nginx_guard.h"
#include "server/nginx_guard_text.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "support/http_from.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test bed's nginx with a fixture configuration: "/" beside "/api" and "/api2" serving a
// static file (so the access phase runs), "/own" with the user's own allow and deny lines, a
// one-line location, and the rate-limit dictionary only in a comment. The original
// configuration and an empty rule folder come back afterwards.
class NginxGuard : public ::testing::Test {
protected:
    // The order matters: apply() uses session_, so the session has to be open first, and the
    // original text has to be read before the fixture replaces it.
    void SetUp() override {
        config_ = bed_["NGINX_CONF"];
        engine_ = bed_["OPENRESTY"];
        rule_folder_ = fs::path(config_).parent_path() / "zq_corvane";
        original_ = read_file(config_);
        auto opened = SshManager(bed_.password_login(), config_dir_.path()).open_session();
        ASSERT_TRUE(opened) << opened.error().to_string();
        session_.emplace(std::move(*opened));

        const std::string anchor = "        location / {\n";
        // A fatal failure in SetUp skips the test body, so no test runs on a configuration without
        // its fixture locations.
        ASSERT_NE(original_.find(anchor), std::string::npos);
        std::string fixture = original_;
        // "/api2" begins with "/api", so a rule placed by prefix instead of by the exact location
        // would show up in the requests to it.
        fixture.insert(fixture.find(anchor),
                       "        location /api {\n"
                       "            try_files /index.html =404;\n"
                       "        }\n\n"
                       "        location /api2 {\n"
                       "            try_files /index.html =404;\n"
                       "        }\n\n"
                       "        location /own {\n"
                       "            allow 127.0.0.2;\n"
                       "            deny all;\n"
                       "            try_files /index.html =404;\n"
                       "        }\n\n"
                       "        location = /one { try_files /index.html =404; }\n\n");
        // "http {\n" is 7 characters long, so the comment becomes the first line inside the block.
        fixture.insert(fixture.find("http {\n") + 7,
                       "    # lua_shared_dict rl_state 20m; (switched off)\n");
        apply(fixture);
        // Read back from disk, so that later checks for an unchanged file compare with exactly
        // what was installed.
        fixture_ = read_file(config_);
        // Tells TearDown that there is a fixture to undo; it stays false when SetUp ends early.
        installed_ = true;
    }

    void TearDown() override {
        // The original goes live before the folder is deleted, since the running configuration may
        // still name scripts in it.
        if (installed_) {
            apply(original_);
        }
        // The error code overload keeps a failed deletion from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(rule_folder_, ignored);
    }

    // The source is the local address the request comes from, which is what the allow, deny and
    // rate rules judge.
    HttpAnswer get(const std::string& path, const std::string& source) {
        return http_get_from(bed_["NGINX_PORT"], path, source);
    }

    // The worker processes of the test bed's nginx.
    std::set<std::string> workers() {
        // Finds the workers by looking through /proc for processes whose parent is the nginx
        // master. Process ids stay strings, as both the folder names and NGINX_PID are text.
        std::set<std::string> found;
        const std::string master = bed_["NGINX_PID"];
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // Entries that are not processes have no such file, and a process may end during the
            // walk; both are passed over.
            if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) {
                continue;
            }
            // A process name may itself hold spaces or brackets, so the fields are counted from
            // the last ") ". For "812 (nginx) S 800 ..." the rest is "S 800 ...", which gives
            // state "S" and parent "800".
            std::istringstream fields(line.substr(line.rfind(") ") + 2));
            std::string state;
            std::string parent;
            fields >> state >> parent;
            if (parent == master) {
                found.insert(entry.path().filename().string());
            }
        }
        return found;
    }

    // Runs an operation that reloads the server and waits until its workers are all new and
    // stay the same for a moment (a reload still pending would replace them), so that the next
    // request meets the configuration the operation left.
    template <typename Operation> auto reloaded(Operation operation) {
        // The old workers must be noted before the operation runs, or new ones could be mistaken
        // for them.
        const std::set<std::string> before = workers();
        auto result = operation();
        std::set<std::string> last;
        int steady = 0;
        // Gives up after 400 pauses of 25 ms, about 10 seconds.
        for (int attempt = 0; attempt < 400 && steady < 6; ++attempt) {
            std::this_thread::sleep_for(25ms);
            const std::set<std::string> now = workers();
            // The check for an empty set is needed because none_of is true for one, as when no
            // worker is running at that moment.
            const bool all_new =
                !now.empty() && std::none_of(now.begin(), now.end(),
                                             [&](auto& pid) { return before.contains(pid); });
            // Six repeats of the same all-new set are needed. With 10 and 11 before, {10, 12}
            // counts 0, the first {12, 13} also counts 0 as it differs from the last reading, and
            // the next six equal readings bring it to 6.
            steady = all_new && now == last ? steady + 1 : 0;
            last = now;
        }
        // An operation that does not reload ends up here after the full wait, so calls expected to
        // be refused are made without this wrapper.
        EXPECT_EQ(steady, 6) << "the server's workers did not settle";
        return result;
    }

    // Goes through reloaded(), so a successful apply returns with the old workers already gone.
    void apply(const std::string& text) {
        auto applied = reloaded(
            [&] { return ssh_manager::test_and_apply_config(*session_, engine_, config_, text); });
        ASSERT_TRUE(applied) << applied.error().to_string();
    }

    // Waits until the location limits `probe` (an address of its own, so that the bucket of
    // the address under test stays full).
    void await_limit(const std::string& path, const std::string& probe) {
        // Requests are repeated until one is refused: that shows the limit is in force, and it
        // uses up the allowance of the probe address on the way. The attempts are bounded so a
        // missing limit fails the test instead of hanging it.
        long status = 0;
        for (int attempt = 0; attempt < 100 && status != 429; ++attempt) {
            status = get(path, probe).status;
            if (status != 429) {
                std::this_thread::sleep_for(20ms);
            }
        }
        EXPECT_EQ(status, 429) << path << " is not limited";
    }

    // A stand-in engine binary that fails whatever it is asked to do.
    std::string refusing_engine() {
        const fs::path folder =
            fs::path(bed_["WORK_DIR"]) / fmt::format("g{}", std::random_device{}());
        fs::create_directories(folder);
        const std::string engine = (folder / "engine").string();
        // It fails the configuration test too, so an operation given this engine stops before the
        // live file is replaced.
        write_file(engine, "#!/bin/sh\necho refused >&2\nexit 1\n");
        fs::permissions(engine, fs::perms::all);
        return engine;
    }

    // A loopback address no other test has used for its bucket.
    static std::string fresh_address() {
        // One generator serves all calls, seeded once per process. The second number runs from 10
        // to 209, which keeps clear of the 127.0.0.x addresses the tests name directly, and the
        // last from 1 to 250.
        static std::mt19937 random{std::random_device{}()};
        return fmt::format("127.{}.{}.{}", 10 + random() % 200, random() % 250, 1 + random() % 250);
    }

    // Reads the file anew on each call, so a copy taken before an operation can be compared with
    // the state after it.
    std::string live() { return read_file(config_); }

    // The fixture with a rate-limit block in "/api" that runs `script`, and the dictionary.
    std::string limited_by(const std::string& script) const {
        std::string text = fixture_;
        // The searched line is 24 characters with its newline, so the block lands on the first
        // line inside "/api". The space and brace after the name keep "/api2" from matching.
        text.insert(text.find("        location /api {\n") + 24,
                    "        # === corvane rl /api\n"
                    "        access_by_lua_file " +
                        script +
                        ";\n"
                        "        # === end corvane rl /api\n");
        // The fixture has the dictionary only in a comment, so a working one is added here. The
        // position is searched for again, because the insertion above may have moved it.
        text.insert(text.find("http {\n") + 7, "    lua_shared_dict rl_state 20m;\n");
        return text;
    }

    // The script the live configuration's one rate-limit block runs.
    std::string limit_script() {
        const auto blocks = nginx_guard::rate_limit_blocks_in(live(), config_);
        // A wrong number of blocks is recorded as a failure, and the empty string returned for
        // none avoids indexing an empty vector.
        EXPECT_EQ(blocks.size(), 1u);
        return blocks.empty() ? std::string() : blocks[0].script_path;
    }

    Testbed bed_;
    TempDir config_dir_;
    // Optional because the session exists only once SetUp has logged in. It is declared after the
    // test bed and the configuration folder, so it is destroyed before them.
    std::optional<SshSession> session_;
    std::string config_;
    std::string engine_;
    fs::path rule_folder_;
    std::string original_;
    std::string fixture_;
    bool installed_ = false;
};

TEST_F(NginxGuard, BlacklistDeniesTheAddressOnlyInItsLocationUntilRemoved) {
    auto added = reloaded([&] {
        return nginx_guard::add_blacklist_ip(*session_, engine_, config_, "127.0.0.1", "", "/api",
                                             "");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    // The entry carries the local time it was added, to the minute.
    ASSERT_EQ(added->blacklist.size(), 1u);
    // The test cannot know which minute the entry got, so the time is checked for its form and
    // then reused to compare the whole entry.
    const std::string at = added->blacklist[0].added_at;
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << at;
    EXPECT_EQ(added->blacklist, (std::vector<IpRule>{{"127.0.0.1", "", "/api", at}}));
    EXPECT_EQ(get("/api", "127.0.0.1").status, 403);
    EXPECT_EQ(get("/api", "127.0.0.2").status, 200);
    EXPECT_EQ(get("/api2", "127.0.0.1").status, 200);
    EXPECT_EQ(get("/", "127.0.0.1").status, 200);
    // Listing reads the rules from the server again, which shows that the time is kept in the
    // configuration as well as in the first answer.
    EXPECT_EQ(nginx_guard::list_blacklist(*session_, config_),
              (std::vector<IpRule>{{"127.0.0.1", "", "/api", at}}));

    // "all" is no address: it never reaches the file.
    const std::string before = live();
    // nginx itself accepts "deny all", so its configuration test would not catch this word; the
    // address check has to.
    auto refused = nginx_guard::remove_blacklist_ip(*session_, engine_, config_, "all");
    EXPECT_EQ(refused, std::unexpected(AppError::nginx("无效的 IP 地址或网段: all")));
    EXPECT_EQ(live(), before);

    auto removed = reloaded(
        [&] { return nginx_guard::remove_blacklist_ip(*session_, engine_, config_, "127.0.0.1"); });
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(get("/api", "127.0.0.1").status, 200);
    EXPECT_EQ(nginx_guard::list_blacklist(*session_, config_), std::vector<IpRule>{});
}

TEST_F(NginxGuard, WhitelistAdmitsOnlyTheAddressAndItsRemovalReopensTheLocation) {
    auto added = reloaded([&] {
        return nginx_guard::add_whitelist_ip(*session_, engine_, config_, "127.0.0.2", "/api", "");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(get("/api", "127.0.0.1").status, 403);
    EXPECT_EQ(get("/api", "127.0.0.2").status, 200);
    EXPECT_EQ(get("/api2", "127.0.0.1").status, 200);
    // The time is left at its default here, as whitelist entries are listed without one.
    EXPECT_EQ(nginx_guard::list_whitelist(*session_, config_),
              (std::vector<IpRule>{{"127.0.0.2", "", "/api"}}));

    // The page removes whitelist entries without naming their location.
    auto removed = reloaded([&] {
        // The "*" stands in for the location, and the entry in "/api" is still found.
        return nginx_guard::remove_whitelist_ip(*session_, engine_, config_, "127.0.0.2", "*", "");
    });
    ASSERT_TRUE(removed) << removed.error().to_string();
    // With the last admitted address gone, the refusal of everyone else must go too, or this
    // request would still get 403.
    EXPECT_EQ(get("/api", "127.0.0.1").status, 200);
    EXPECT_EQ(get("/api", "127.0.0.2").status, 200);
    EXPECT_EQ(live().find("corvane allow"), std::string::npos);
}

TEST_F(NginxGuard, BlacklistKeepsTheLocationsOwnRules) {
    auto added = reloaded([&] {
        return nginx_guard::add_blacklist_ip(*session_, engine_, config_, "127.0.0.9", "", "/own",
                                             "");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_NE(live().find("deny 127.0.0.9;"), std::string::npos);
    EXPECT_EQ(get("/own", "127.0.0.2").status, 200);
    EXPECT_EQ(get("/own", "127.0.0.1").status, 403);
}

TEST_F(NginxGuard, RefusedEditsAndUnreadableFilesChangeNothing) {
    // "/ap" is only the beginning of "/api", and a location has to match in full.
    EXPECT_EQ(
        nginx_guard::add_blacklist_ip(*session_, engine_, config_, "127.0.0.1", "", "/ap", ""),
        std::unexpected(AppError::nginx("未找到 location: /ap")));
    // A location written on one line is refused for editing, though it still appears in the list
    // below.
    auto one_line =
        nginx_guard::add_whitelist_ip(*session_, engine_, config_, "127.0.0.1", "= /one", "");
    EXPECT_FALSE(one_line);
    EXPECT_EQ(live(), fixture_);
    // "/" is expected first although the fixture puts its locations ahead of it, and exact
    // locations keep their "=". "= /lua" comes from the test bed's own configuration.
    EXPECT_EQ(nginx_guard::list_locations(*session_, config_),
              (std::vector<std::string>{"/", "/api", "/api2", "/own", "= /one", "= /lua"}));

    const fs::path folder = fs::path(bed_["WORK_DIR"]) / fmt::format("g{}", std::random_device{}());
    fs::create_directories(folder);
    const std::string empty = (folder / "empty.conf").string();
    // A file with nothing but white space counts as empty.
    write_file(empty, " \n");
    EXPECT_EQ(nginx_guard::list_blacklist(*session_, empty),
              std::unexpected(AppError::nginx("配置文件为空: " + empty)));
    const std::string missing = (folder / "missing.conf").string();
    auto unreadable =
        nginx_guard::add_blacklist_ip(*session_, engine_, missing, "127.0.0.1", "", "/", "");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message().starts_with("读取配置文件失败 " + missing))
        << unreadable.error().message();
    // The failed read must end the operation before anything is written, or the missing file would
    // now exist.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(NginxGuard, RateLimitRefusesTheThirdQuickRequestAndGoesAwayWithItsScript) {
    auto added = reloaded([&] {
        return nginx_guard::add_rate_limit(*session_, engine_, config_, "/api", 1, 2, "per_ip", "");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    // The commented-out dictionary did not count: a real one was added.
    EXPECT_NE(live().find("\n    lua_shared_dict rl_state 20m;\n"), std::string::npos);
    // The probe uses an address of its own, so the client below starts with its full allowance.
    await_limit("/api", fresh_address());

    const std::string client = fresh_address();
    std::vector<long> statuses;
    HttpAnswer refused;
    // Stops at the first refusal, or after ten requests if the limit does not work.
    while (statuses.size() < 10 && refused.status != 429) {
        refused = get("/api", client);
        statuses.push_back(refused.status);
    }
    // With a rate of 1 and a burst of 2, two quick requests pass and the third is refused.
    EXPECT_EQ(statuses, (std::vector<long>{200, 200, 429}));
    EXPECT_EQ(refused.retry_after, "1");
    // The client that was just refused is still served in the neighbouring location.
    EXPECT_EQ(get("/api2", client).status, 200);
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api", 1, 2, "per_ip", ""}}));

    // The path is taken before the removal, since afterwards the configuration no longer names the
    // script.
    const std::string script = limit_script();
    EXPECT_TRUE(fs::exists(script)) << script;
    auto removed = reloaded([&] {
        // Without a mode or a target the whole rule of the location is removed.
        return nginx_guard::remove_rate_limit(*session_, engine_, config_, "/api", std::nullopt,
                                              std::nullopt);
    });
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(get("/api", client).status, 200);
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_), std::vector<RateRule>{});
}

TEST_F(NginxGuard, SpecificTargetsAreLimitedAloneAndRemovedOneByOne) {
    // The targets are added by separate calls to the same location, the second in the long
    // spelling of an IPv6 address.
    for (const std::string target : {"127.0.0.2", "0:0:0:0:0:0:0:1"}) {
        auto added = reloaded([&] {
            return nginx_guard::add_rate_limit(*session_, engine_, config_, "/api2", 1, 1,
                                               "specific", target);
        });
        ASSERT_TRUE(added) << added.error().to_string();
    }
    // The long spelling is listed in its short form "::1", and each target has an entry of its
    // own.
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api2", 1, 1, "specific", "127.0.0.2"},
                                     {"/api2", 1, 1, "specific", "::1"}}));
    // The first and the last mention are the same one, so both targets share a single block and
    // script.
    EXPECT_EQ(live().find("access_by_lua_file"), live().rfind("access_by_lua_file"));
    // Only the named targets are limited, so the probe has to be one of them; another address
    // would never be refused.
    await_limit("/api2", "127.0.0.2");
    // With a burst of 1, five quick requests would meet a refusal if this address were limited
    // too.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get("/api2", "127.0.0.1").status, 200);
    }

    // The script is rewritten without the address and the server reloaded.
    auto one = reloaded([&] {
        return nginx_guard::remove_rate_limit(*session_, engine_, config_, "/api2",
                                              std::string("specific"), std::string("127.0.0.2"));
    });
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api2", 1, 1, "specific", "::1"}}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(get("/api2", "127.0.0.2").status, 200);
    }

    const std::string script = limit_script();
    // No request follows, so this call does not wait for new workers. Removing the last target
    // also takes away the block and the script, and the removal has to name the address in the
    // form it is listed in.
    auto last = nginx_guard::remove_rate_limit(*session_, engine_, config_, "/api2",
                                               std::string("specific"), std::string("::1"));
    ASSERT_TRUE(last) << last.error().to_string();
    EXPECT_EQ(live().find("corvane rl"), std::string::npos);
    EXPECT_FALSE(fs::exists(script));
}

TEST_F(NginxGuard, AFailedScriptWriteOrApplyLeavesARuleWhole) {
    // A rule folder the server's user cannot write to: made afresh here, since one left by
    // another suite's rules belongs to that user.
    fs::remove_all(rule_folder_);
    // The test process makes the folder and so owns it, which leaves the login account with the
    // rights of a group member or of others: reading and entering, no writing.
    fs::create_directories(rule_folder_ / "rl");
    fs::permissions(rule_folder_ / "rl", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    const std::string before = live();
    auto unwritable =
        nginx_guard::add_rate_limit(*session_, engine_, config_, "/api", 5, 5, "per_ip", "");
    ASSERT_FALSE(unwritable);
    // A script that could not be written must not leave a block behind that names it.
    EXPECT_EQ(live(), before);
    // Cleared so that the next rule can create the folder with an owner that may write to it.
    fs::remove_all(rule_folder_);

    auto added = reloaded([&] {
        return nginx_guard::add_rate_limit(*session_, engine_, config_, "/api", 5, 5, "all", "");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    const std::string script = limit_script();
    const std::string with_rule = live();

    // An engine that refuses every configuration test: the block and its script both stay.
    auto removed = nginx_guard::remove_rate_limit(*session_, refusing_engine(), config_, "/api",
                                                  std::nullopt, std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_EQ(live(), with_rule);
    EXPECT_TRUE(fs::exists(script));
}

TEST_F(NginxGuard, AScriptThatCannotBeRemovedIsToldOnceTheRulesAreInForce) {
    // A shared rule folder (sticky, as /tmp is) holding another user's script: the server's
    // user may add scripts there but not remove that one.
    fs::remove_all(rule_folder_);
    fs::create_directories(rule_folder_ / "rl");
    // In a sticky folder a file can be removed only by its owner, the folder's owner or root,
    // though others may add files.
    fs::permissions(rule_folder_ / "rl", fs::perms::all | fs::perms::sticky_bit);
    const std::string foreign = (rule_folder_ / "rl" / "api_rate.lua").string();
    // The head of the script is enough here: the rule is read back from it, and the test sends no
    // request to the location.
    write_file(foreign, nginx_guard::lua_rule_head("/api", 1, 1, "per_ip", {}));
    apply(limited_by(foreign));
    auto rules = nginx_guard::read_rules(*session_, config_);
    ASSERT_TRUE(rules) << rules.error().to_string();
    ASSERT_EQ(rules->rate_rules.size(), 1u);
    // The changed rule is written to a script with another name, which turns the old script into a
    // leftover to delete.
    rules->rate_rules[0].rate = 3;

    LogCapture log;
    auto written =
        reloaded([&] { return nginx_guard::write_rules(*session_, engine_, config_, *rules); });
    // The operation succeeds although the deletion fails, because the new rules are already in
    // force; the leftover is reported in the returned text and in the log.
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_TRUE(
        written->starts_with("规则已生效；未能删除限速脚本 " + foreign + " (exit code: 1): "))
        << *written;
    EXPECT_TRUE(log.contains("[WARN] 未能删除限速脚本 " + foreign)) << log.text();
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_NE(limit_script(), foreign);
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api", 3, 1, "per_ip", ""}}));
}

TEST_F(NginxGuard, AScriptNamedTheOldWayIsFoundAndReplaced) {
    // A rule of an earlier version: the script named after the location alone.
    const std::string old_script = (rule_folder_ / "rl" / "api_rate.lua").string();
    // Folder and script are made over SSH so that they belong to the login account, which can then
    // delete the script later in the test.
    auto made = ssh_manager::exec_command(
        *session_, "mkdir -p " + shell::quote((rule_folder_ / "rl").string()));
    // The command may run and still fail, so its exit code is checked as well.
    ASSERT_TRUE(made && made->exit_code == 0);
    ASSERT_TRUE(ssh_manager::write_remote_file(
        *session_, old_script,
        nginx_guard::lua_rule_head("/api", 1, 1, "specific", {"127.0.0.2"})));
    apply(limited_by(old_script));
    // The rule is found through the path in the block and read from the script's head, whatever
    // the script is called.
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api", 1, 1, "specific", "127.0.0.2"}}));

    auto added = reloaded([&] {
        return nginx_guard::add_rate_limit(*session_, engine_, config_, "/api", 1, 1, "specific",
                                           "127.0.0.3");
    });
    ASSERT_TRUE(added) << added.error().to_string();
    // Adding a target writes both targets to a script with a new name and deletes the old one once
    // nothing refers to it.
    EXPECT_FALSE(fs::exists(old_script));
    EXPECT_NE(limit_script(), old_script);
    EXPECT_TRUE(fs::exists(limit_script()));
    EXPECT_EQ(nginx_guard::list_rate_limits(*session_, config_),
              (std::vector<RateRule>{{"/api", 1, 1, "specific", "127.0.0.2"},
                                     {"/api", 1, 1, "specific", "127.0.0.3"}}));

    // Dropping one target goes through the configuration test like every change.
    const std::string before = live();
    auto refused =
        nginx_guard::remove_rate_limit(*session_, refusing_engine(), config_, "/api",
                                       std::string("specific"), std::string("127.0.0.2"));
    ASSERT_FALSE(refused);
    // The refusing engine fails the test, so the configuration keeps its text and goes on naming
    // the same script.
    EXPECT_EQ(live(), before);
}

} // namespace
