#include "core/text_checks.h"
#include "server/engine_install.h"
#include "server/ops_firewall.h"
#include "support/fake_shell.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace ops_commands;

constexpr const char* id_probe = "'^ID='";
constexpr const char* like_probe = "'^ID_LIKE='";

TEST(IsRhelFamily, FollowsTheIdAndIdLikeOfOsRelease) {
    struct Case {
        const char* name;
        const char* id;
        const char* like;
        bool failing;
        bool rhel;
    };
    const Case cases[] = {
        {"rocky", "rocky\n", "\n", false, true},
        {"upper-case and padded", " AlmaLinux \n", "", false, true},
        {"ubuntu", "ubuntu\n", "debian\n", false, false},
        {"debian", "debian\n", "", false, false},
        {"a rebuild naming its parents", "ol8x\n", "rhel fedora\n", false, true},
        {"no os-release: the pipeline ends in tr and prints nothing", "", "", false, false},
        {"a channel that cannot open reads as unknown", "", "", true, false},
    };
    for (const Case& test_case : cases) {
        FakeShell fake;
        fake.answer(like_probe, test_case.like).answer(id_probe, test_case.id);
        if (test_case.failing) {
            fake.failing_part = "os-release";
        }
        EXPECT_EQ(is_rhel_family(fake.shell()), test_case.rhel) << test_case.name;
    }
}

TEST(FirewallDetect, ExpectsTheFamilysFirewallAndReadsItsState) {
    const std::string ufw_active = "Status: active\nLogging: on (low)\n\nTo  Action  From\n";
    struct Case {
        const char* name;
        const char* id;
        std::vector<FakeShell::Rule> probes;
        json reply;
    };
    const Case cases[] = {
        {"ufw active",
         "debian",
         {{"ufw status verbose", {ufw_active, "", 0}}},
         {{"installed", true},
          {"type", "ufw"},
          {"enabled", true},
          {"raw", text_checks::trimmed(ufw_active)}}},
        {"ufw inactive",
         "ubuntu",
         {{"ufw status verbose", {"Status: inactive\n", "", 0}}},
         {{"installed", true}, {"type", "ufw"}, {"enabled", false}, {"raw", "Status: inactive"}}},
        {"ufw missing",
         "debian",
         {{"ufw status verbose", {"__FW_NOT_FOUND__\n", "", 0}}},
         {{"installed", false}, {"type", "ufw"}, {"enabled", false}, {"raw", ""}}},
        {"firewalld running",
         "rocky",
         {{"firewall-cmd --state", {"running\n", "", 0}},
          {"firewall-cmd --list-all", {"public (active)\n  ports: 22/tcp\n", "", 0}}},
         {{"installed", true},
          {"type", "firewalld"},
          {"enabled", true},
          {"raw", "public (active)\n  ports: 22/tcp"}}},
        {"firewalld missing",
         "centos",
         {{"firewall-cmd --state", {"__FW_NOT_FOUND__\n", "", 0}}},
         {{"installed", false}, {"type", "firewalld"}, {"enabled", false}, {"raw", ""}}},
    };
    for (const Case& test_case : cases) {
        FakeShell fake;
        fake.rules = test_case.probes;
        fake.answer(id_probe, test_case.id);
        EXPECT_EQ(detect_firewall(fake.shell()), test_case.reply) << test_case.name;
    }
}

json reply_of(const CommandResult& result) {
    EXPECT_TRUE(result.ok()) << result.message();
    return result.ok() ? json::parse(result.json_text()) : json();
}

TEST(FirewallLogQueries, UfwAddsUpTheCurrentAndTheRotatedLog) {
    FakeShell fake;
    fake.answer("grep -i '^logfile'", " /var/log/my ufw.log \n")
        .answer("'/var/log/my ufw.log.1'", "+2\n")
        .answer("'/var/log/my ufw.log'", "3\n");
    const json count = reply_of(firewall_operation(fake.shell(), {{"op", "attack_count"}}, {}));
    EXPECT_EQ(count, json({{"success", true}, {"stdout", "5"}, {"stderr", ""}}));

    FakeShell unreadable;
    unreadable.answer("grep -cE", "no number\n");
    EXPECT_EQ(
        reply_of(firewall_operation(unreadable.shell(), {{"op", "attack_count"}}, {}))["stdout"],
        "0");
}

TEST(FirewallLogQueries, AttackLogTakesAWholeNumberOfLinesElseTwenty) {
    struct Case {
        json n;
        const char* tail;
    };
    const Case cases[] = {{50, "tail -50 "},
                          {"50", "tail -20 "},
                          {-5, "tail -20 "},
                          {2.5, "tail -20 "},
                          {0, "tail -0 "}};
    for (const Case& test_case : cases) {
        FakeShell fake;
        fake.answer("/var/log/ufw.log.1", "").answer("/var/log/ufw.log", "a DPT=22\nb DPT=80\n");
        const json reply = reply_of(firewall_operation(
            fake.shell(), {{"op", "attack_log"}, {"args", {{"n", test_case.n}}}}, {}));
        EXPECT_EQ(reply["stdout"], "a DPT=22\nb DPT=80\n") << test_case.n;
        EXPECT_NE(fake.commands.back().find(test_case.tail), std::string::npos)
            << test_case.n << fake.commands.back();
    }
}

TEST(FirewallLogQueries, FirewalldCountsTheWeeksRejectsFromTheJournal) {
    FakeShell none;
    none.answer("journalctl", "0\n0\n");
    const json request = {{"op", "attack_count"}, {"type", "firewalld"}};
    EXPECT_EQ(reply_of(firewall_operation(none.shell(), request, {}))["stdout"], "0");
    EXPECT_EQ(none.commands.back(), "journalctl -u firewalld --since \"1 week ago\" 2>/dev/null | "
                                    "grep -cE 'FINAL_REJECT|DROP' || echo 0");

    FakeShell lines;
    lines.answer("journalctl", "x FINAL_REJECT\n");
    const json log = reply_of(firewall_operation(
        lines.shell(), {{"op", "attack_log"}, {"type", "firewalld"}, {"args", {{"n", 5}}}}, {}));
    EXPECT_EQ(log["stdout"], "x FINAL_REJECT\n");
    EXPECT_NE(lines.commands.back().find("| tail -5 || echo ''"), std::string::npos);
}

TEST(FirewallLogQueries, ProxyBlockLogReadsTheDetectedAccessLog) {
    FakeShell fake;
    fake.answer("grep ' 429 '", "1.2.3.4 - - \"GET /api\" 429 0\n");
    ServerInfo server;
    server.access_log = "/srv/logs/it's access.log";
    const json reply =
        reply_of(firewall_operation(fake.shell(), {{"op", "proxy_block_log"}}, server));
    EXPECT_EQ(reply["stdout"], "1.2.3.4 - - \"GET /api\" 429 0\n");
    EXPECT_EQ(
        fake.commands,
        std::vector<std::string>{
            "grep ' 429 ' '/srv/logs/it'\\''s access.log' 2>/dev/null | tail -50 || echo ''"});

    const CommandResult without = firewall_operation(fake.shell(), {{"op", "proxy_block_log"}}, {});
    EXPECT_EQ(without, CommandResult::failure("服务器信息未获取"));
}

TEST(FirewallInstall, NoKnownPackageManagerIsAFailure) {
    FakeShell fake;
    fake.answer("UNSUPPORTED_PKG_MANAGER", "UNSUPPORTED_PKG_MANAGER\n");
    const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
    EXPECT_EQ(install_firewall(host, FirewallType::Ufw),
              json({{"success", false},
                    {"message", "安装 ufw 失败"},
                    {"error", "UNSUPPORTED_PKG_MANAGER\n"}}));
    EXPECT_EQ(fake.commands.size(), 1u) << "nothing is enabled";
}

TEST(FirewallEnable, FirewalldTakesThePortsInOneLineAndStopsAgainWhenThatFails) {
    FakeShell fake;
    fake.answer("SSH_CONNECTION", "203.0.113.5 50022 192.0.2.1 2222\n")
        .answer("grep nginx", "tcp 0 0 0.0.0.0:8080 0.0.0.0:* LISTEN 7/nginx\n")
        .answer("systemctl enable --now firewalld", "", 1);
    const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
    const EnableOutcome outcome = enable_firewall(host, FirewallType::Firewalld);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(fake.commands.back(),
              "systemctl enable --now firewalld 2>&1 && "
              "firewall-cmd --add-port=2222/tcp --add-port=8080/tcp 2>&1 && "
              "firewall-cmd --permanent --add-port=2222/tcp --add-port=8080/tcp 2>&1 || "
              "{ systemctl disable --now firewalld 2>&1; exit 1; }");
    EXPECT_NE(outcome.output.find("2222/tcp, 8080/tcp"), std::string::npos) << outcome.output;
}

TEST(FirewallEnable, WithoutSessionFactsTheConfiguredPortAndTheWebDefaultsOpen) {
    FakeShell fake;
    const FirewallHost host{fake.shell(), 2200, [] { return VoidResult{}; }};
    const EnableOutcome outcome = enable_firewall(host, FirewallType::Ufw);
    EXPECT_TRUE(outcome.success) << outcome.error;
    EXPECT_EQ(fake.commands.back(), "ufw allow 2200/tcp 2>&1 && ufw allow 80/tcp 2>&1 && "
                                    "ufw allow 443/tcp 2>&1 && ufw --force enable 2>&1");
}

} // namespace
