/*
 * Runs the firewall operations against a FakeShell, which gives canned output for commands holding
 * a given piece of text, records what was sent, and fails the commands that hold failing_part. A
 * test adds its answers first, calls the operation with fake.shell(), then looks at the reply and
 * often at fake.commands, because what must not be sent matters as much as what is. The cases go
 * from family detection through log queries and installing to enabling, where the session read
 * from SSH_CONNECTION decides which port opens and which rules are refused. Commands without an
 * answer count on the fake giving an empty success.
 */
#include "core/text_checks.h"
#include "server/engine_install.h"
#include "server/ops_firewall.h"
#include "support/fake_shell.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace ops_commands;

// The quote and the = belong to the probe text: '^ID=' is no part of '^ID_LIKE=', so an answer
// meant for one read cannot be taken for the other.
constexpr const char* id_probe = "'^ID='";
constexpr const char* like_probe = "'^ID_LIKE='";

// Two layers are checked: whether there is a value at all, and then which one. A host without
// os-release gives a plain false, while a channel that cannot open gives an error. The ol8x row
// has to be recognised by the rhel in its ID_LIKE, and AlmaLinux has to match in spite of its
// capitals and the spaces around it.
TEST(IsRhelFamily, FollowsTheIdAndIdLikeOfOsRelease) {
    struct Case {
        const char* name;
        const char* id;
        const char* like;
        // When set, commands that mention os-release fail and the rhel column is not looked at.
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
        {"a channel that cannot open decides nothing", "", "", true, false},
    };
    for (const Case& test_case : cases) {
        FakeShell fake;
        fake.answer(like_probe, test_case.like).answer(id_probe, test_case.id);
        if (test_case.failing) {
            fake.failing_part = "os-release";
        }
        const auto rhel = is_rhel_family(fake.shell());
        if (test_case.failing) {
            // ASSERT rather than EXPECT, because the next line reads error(), which is there just
            // when the result holds no value. The other branch does the same before it
            // dereferences.
            ASSERT_FALSE(rhel) << test_case.name;
            EXPECT_EQ(rhel.error().message(), "创建通道失败: 连接已断开");
        } else {
            ASSERT_TRUE(rhel) << test_case.name;
            EXPECT_EQ(*rhel, test_case.rhel) << test_case.name;
        }
    }
}

// The id alone steers the choice here: debian and ubuntu lead to ufw, rocky and centos to
// firewalld. A tool that is missing shows itself by the __FW_NOT_FOUND__ marker in the output of a
// probe that exits with 0, and still gets a full reply with the expected type, enabled false and
// an empty raw.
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
        // Assigning replaces the whole rule list, so it has to come before answer() is called for
        // the id.
        fake.rules = test_case.probes;
        fake.answer(id_probe, test_case.id);
        const auto detected = detect_firewall(fake.shell());
        // The streamed text is evaluated just when the assertion fails, so calling error() here is
        // fine although a passing result has none.
        ASSERT_TRUE(detected) << test_case.name << ": " << detected.error().to_string();
        // The whole object is compared, so a key too many or too few fails the case as well as a
        // wrong value.
        EXPECT_EQ(*detected, test_case.reply) << test_case.name;
    }
}

// Only a probe that ran and printed its marker reads as "not installed": a probe that could
// not run at all, for whatever reason, is a failed detection that says why.
TEST(FirewallDetect, AProbeThatCannotRunFailsTheDetectionWithItsReason) {
    struct Case {
        const char* name;
        const char* id;
        const char* failing;
    };
    const Case cases[] = {
        {"the os-release read", "debian", "'^ID='"},
        {"the family's ID_LIKE read", "debian", "'^ID_LIKE='"},
        {"ufw's probe", "debian", "ufw status verbose"},
        {"firewalld's probe", "rocky", "firewall-cmd --state"},
        {"firewalld's rule listing", "rocky", "firewall-cmd --list-all"},
    };
    for (const Case& test_case : cases) {
        FakeShell fake;
        // The state has to read as running, or the last case would not get as far as --list-all.
        // In the case before it the same command is both answered and failing, and the test counts
        // on the failure winning.
        fake.answer(id_probe, test_case.id).answer("firewall-cmd --state", "running\n");
        fake.failing_part = test_case.failing;
        const auto detected = detect_firewall(fake.shell());
        ASSERT_FALSE(detected) << test_case.name << ": " << detected->dump();
        EXPECT_EQ(detected.error().message(), "创建通道失败: 连接已断开") << test_case.name;
    }
}

// Gives the parsed reply of an operation that must succeed. On failure it records the message and
// returns a null json instead of parsing, so the test goes on to its own comparison; a helper that
// returns a value cannot use ASSERT.
json reply_of(const CommandResult& result) {
    EXPECT_TRUE(result.ok()) << result.message();
    return result.ok() ? json::parse(result.json_text()) : json();
}

// The log path comes from ufw's logfile setting, here with spaces around it to trim and one
// inside, which is why the expected file names are in quotes. The two counts are added as numbers:
// "+2" from the rotated log and "3" from the current one give "5". Output that is no number counts
// as 0.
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
        // The current log's name is also the beginning of the rotated one's, so the rotated log
        // gets its own empty answer ahead of it. Without that, the two lines could turn up twice
        // in the reply.
        fake.answer("/var/log/ufw.log.1", "").answer("/var/log/ufw.log", "a DPT=22\nb DPT=80\n");
        const json reply = reply_of(firewall_operation(
            fake.shell(), {{"op", "attack_log"}, {"args", {{"n", test_case.n}}}}, {}));
        EXPECT_EQ(reply["stdout"], "a DPT=22\nb DPT=80\n") << test_case.n;
        EXPECT_NE(fake.commands.back().find(test_case.tail), std::string::npos)
            << test_case.n << fake.commands.back();
    }
}

// With no match, grep -c prints 0 and exits with 1, so the "|| echo 0" behind it prints a second
// 0. The canned "0\n0\n" is that real output, and it has to come back as a single "0".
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

// The path comes from the server info, not from the request, and its quote has to survive the
// shell: the string is closed, \' adds the quote itself, and a new string opens, which turns it's
// into it'\''s. Comparing the whole command list also proves that nothing else was run.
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

    // The empty braces are a ServerInfo without an access log, which leaves no file to read.
    const CommandResult without = firewall_operation(fake.shell(), {{"op", "proxy_block_log"}}, {});
    EXPECT_EQ(without, CommandResult::failure("服务器信息未获取"));
}

// A log query that could not run says so: it must not read as "nothing refused".
TEST(FirewallLogQueries, AQueryThatCannotRunFailsWithItsReason) {
    ServerInfo server;
    // Needed for the proxy row, which would otherwise fail with the message about missing server
    // info instead of the channel error expected here.
    server.access_log = "/srv/logs/access.log";
    const struct {
        const char* name;
        json request;
        const char* failing;
    } cases[] = {
        {"ufw's log file setting", {{"op", "attack_count"}}, "grep -i '^logfile'"},
        {"ufw's count", {{"op", "attack_count"}}, "grep -cE"},
        {"ufw's lines", {{"op", "attack_log"}}, "grep -E 'DPT"},
        {"the journal's count", {{"op", "attack_count"}, {"type", "firewalld"}}, "journalctl"},
        {"the journal's lines", {{"op", "attack_log"}, {"type", "firewalld"}}, "journalctl"},
        {"the proxy's refusals", {{"op", "proxy_block_log"}}, "grep ' 429 '"},
    };
    for (const auto& c : cases) {
        FakeShell fake;
        fake.failing_part = c.failing;
        EXPECT_EQ(firewall_operation(fake.shell(), c.request, server),
                  CommandResult::failure("读取日志失败: SSH 错误: 创建通道失败: 连接已断开"))
            << c.name;
    }
}

// The command reports the missing package manager by printing a marker, and exits with 0. The
// marker therefore has to be read as a failure from the output, which is passed on in error
// untrimmed.
TEST(FirewallInstall, NoKnownPackageManagerIsAFailure) {
    FakeShell fake;
    fake.answer("UNSUPPORTED_PKG_MANAGER", "UNSUPPORTED_PKG_MANAGER\n");
    // The host bundles the shell, the configured SSH port and a login attempt. The port is the
    // fallback when the session does not report its own, and the attempt is made after switching
    // on; an empty VoidResult stands for a login that works.
    const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
    EXPECT_EQ(install_firewall(host, FirewallType::Ufw),
              json({{"success", false},
                    {"message", "安装 ufw 失败"},
                    {"error", "UNSUPPORTED_PKG_MANAGER\n"}}));
    EXPECT_EQ(fake.commands.size(), 1u) << "nothing is enabled";
}

// SSH_CONNECTION holds client address, client port, server address and server port, so the port to
// keep open is 2222 and not the configured 22. The second port, 8080, is taken from nginx's local
// address in the listing.
TEST(FirewallEnable, FirewalldTakesThePortsInOneLineAndStopsAgainWhenThatFails) {
    FakeShell fake;
    fake.answer("SSH_CONNECTION", "203.0.113.5 50022 192.0.2.1 2222\n")
        .answer("grep nginx", "tcp 0 0 0.0.0.0:8080 0.0.0.0:* LISTEN 7/nginx\n")
        .answer("systemctl enable --now firewalld", "", 1);
    const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
    const EnableOutcome outcome = enable_firewall(host, FirewallType::Firewalld);
    EXPECT_FALSE(outcome.success);
    // firewall-cmd talks to the running daemon, so firewalld is started first and the ports
    // follow, for the running rules and then for the permanent ones. A failure in any of the three
    // steps leads to the braces, which switch firewalld off again. The exit 1 is needed because a
    // disable that works would otherwise turn the whole line into a success.
    EXPECT_EQ(fake.commands.back(),
              "systemctl enable --now firewalld 2>&1 && "
              "firewall-cmd --add-port=2222/tcp --add-port=8080/tcp 2>&1 && "
              "firewall-cmd --permanent --add-port=2222/tcp --add-port=8080/tcp 2>&1 || "
              "{ systemctl disable --now firewalld 2>&1; exit 1; }");
    EXPECT_NE(outcome.output.find("2222/tcp, 8080/tcp"), std::string::npos) << outcome.output;
}

// Nothing is answered, so the session's port falls back to the host's 2200 and the web ports to 80
// and 443. The allow rules stand before the enable and are joined by &&: if one of them fails, ufw
// is not switched on with the SSH port still closed.
TEST(FirewallEnable, WithoutSessionFactsTheConfiguredPortAndTheWebDefaultsOpen) {
    FakeShell fake;
    const FirewallHost host{fake.shell(), 2200, [] { return VoidResult{}; }};
    const EnableOutcome outcome = enable_firewall(host, FirewallType::Ufw);
    EXPECT_TRUE(outcome.success) << outcome.error;
    EXPECT_EQ(fake.commands.back(), "ufw allow 2200/tcp 2>&1 && ufw allow 80/tcp 2>&1 && "
                                    "ufw allow 443/tcp 2>&1 && ufw --force enable 2>&1");
}

// Switching on needs to know where the session comes from, what the firewall already holds
// and where the web server listens: when any of them cannot be read the firewall stays off,
// and the reason is given.
TEST(FirewallEnable, AnUnreadableSafetyCheckKeepsTheFirewallOff) {
    const struct {
        const char* failing;
        const char* error;
    } cases[] = {
        {"SSH_CONNECTION", "无法确认当前 SSH 连接的来源地址，已拒绝启用"},
        {"ufw show added", "无法读取防火墙中已有的规则，已拒绝启用"},
        {"grep nginx", "无法读取 Web 服务器监听的端口，已拒绝启用"},
    };
    for (const auto& c : cases) {
        FakeShell fake;
        // The session is answered in each row so that the rows failing later checks get past this
        // one; in the first row failing_part has to win over the answer.
        fake.answer("SSH_CONNECTION", "203.0.113.5 50022 192.0.2.1 2222\n");
        fake.failing_part = c.failing;
        const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
        const EnableOutcome outcome = enable_firewall(host, FirewallType::Ufw);
        EXPECT_FALSE(outcome.success) << c.failing;
        EXPECT_EQ(outcome.error, std::string(c.error) + ": SSH 错误: 创建通道失败: 连接已断开");
        // Searching the text of the commands for "enable" covers both tools, whatever else the
        // line holds.
        EXPECT_FALSE(std::any_of(
            fake.commands.begin(), fake.commands.end(),
            [](const std::string& command) { return text_checks::contains(command, "enable"); }))
            << c.failing;
    }
}

// The session of the lock-out tests comes from 127.0.0.1 to the server's port 2222.
FakeShell session_from_loopback() {
    FakeShell fake;
    fake.answer("SSH_CONNECTION", "127.0.0.1 50022 127.0.0.1 2222\n");
    return fake;
}

TEST(FirewallLockOut, ADenyThatWouldCutOffTheSessionIsRefusedAndRunsNothing) {
    // Builds the request for the allow row too; op alone tells a deny from an allow.
    const auto deny = [](const char* op, json args, const char* type = "ufw") {
        return json{{"op", op}, {"type", type}, {"args", std::move(args)}};
    };
    const struct {
        const char* name;
        json request;
        bool refused;
    } cases[] = {
        {"the range holding the address", deny("bl_add", {{"from", "127.0.0.0/8"}}), true},
        {"the address on the SSH port",
         deny("bl_add_port", {{"from", "127.0.0.1"}, {"to", "2222"}}), true},
        {"a port range holding the SSH port",
         deny("bl_add_port", {{"from", "127.0.0.0/8"}, {"to", "2000:3000/tcp"}}), true},
        {"an IPv4-mapped range", deny("bl_add", {{"from", "::ffff:127.0.0.0/104"}}), true},
        {"firewalld alike", deny("bl_add", {{"from", "127.0.0.1"}}, "firewalld"), true},
        {"another port", deny("bl_add_port", {{"from", "127.0.0.0/8"}, {"to", "80,443"}}), false},
        {"udp only", deny("bl_add_port", {{"from", "127.0.0.1"}, {"to", "2222/udp"}}), false},
        {"another address", deny("bl_add", {{"from", "127.0.0.2"}}), false},
        {"an allow", deny("wl_add", {{"from", "127.0.0.0/8"}}), false},
    };
    for (const auto& c : cases) {
        FakeShell fake = session_from_loopback();
        const CommandResult result = firewall_operation(fake.shell(), c.request, {});
        // Tests the beginning of each command, so the read of SSH_CONNECTION does not count as a
        // change to the firewall.
        const bool ran =
            std::any_of(fake.commands.begin(), fake.commands.end(), [](const std::string& command) {
                return command.starts_with("ufw ") || command.starts_with("firewall-cmd ");
            });
        if (c.refused) {
            EXPECT_EQ(result, CommandResult::failure(
                                  "该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝"))
                << c.name;
            EXPECT_FALSE(ran) << c.name;
        } else {
            EXPECT_TRUE(result.ok() && ran) << c.name;
        }
    }
    // A server that does not say where the session comes from gets the rule; one that could
    // not be asked does not.
    FakeShell silent;
    EXPECT_TRUE(
        firewall_operation(silent.shell(), deny("bl_add", {{"from", "127.0.0.0/8"}}), {}).ok());
    FakeShell unasked;
    unasked.failing_part = "SSH_CONNECTION";
    EXPECT_EQ(firewall_operation(unasked.shell(), deny("bl_add", {{"from", "127.0.0.0/8"}}), {}),
              CommandResult::failure("无法确认当前 SSH 连接的来源地址，已拒绝封禁: SSH 错误: "
                                     "创建通道失败: 连接已断开"));
    // The one command is the read that failed; the rule itself was not sent.
    EXPECT_EQ(unasked.commands.size(), 1u);
}

TEST(FirewallEnable, ARuleAlreadyThereThatWouldCutOffTheSessionKeepsTheFirewallOff) {
    const struct {
        FirewallType type;
        const char* rule;
        bool refused;
    } cases[] = {
        {FirewallType::Ufw, "ufw deny from 127.0.0.0/8", true},
        {FirewallType::Ufw, "ufw deny 2222/tcp", true},
        {FirewallType::Ufw, "ufw reject in from 127.0.0.1 to any port 2222 proto tcp", true},
        {FirewallType::Ufw, "ufw deny 22/tcp", false},
        {FirewallType::Ufw, "ufw deny from 127.0.0.1 to any port 80", false},
        {FirewallType::Ufw, "ufw deny proto udp from 127.0.0.1", false},
        {FirewallType::Ufw, "ufw deny out to 127.0.0.1", false},
        {FirewallType::Ufw, "ufw deny from 127.0.0.1 port 5555", false},
        {FirewallType::Ufw, "ufw deny http", false},
        {FirewallType::Ufw, "ufw limit 2222/tcp", false},
        {FirewallType::Firewalld, R"(rule family="ipv4" source address="127.0.0.0/8" reject)",
         true},
        {FirewallType::Firewalld,
         R"(rule family="ipv4" source address="127.0.0.1" port port="2000-3000" protocol="tcp" drop)",
         true},
        {FirewallType::Firewalld, R"(rule family="ipv4" source NOT address="10.0.0.0/8" drop)",
         true},
        {FirewallType::Firewalld,
         R"(rule family="ipv4" source address="127.0.0.1" port port="80" protocol="tcp" reject)",
         false},
        {FirewallType::Firewalld, R"(rule family="ipv4" source address="127.0.0.0/8" accept)",
         false},
    };
    for (const auto& c : cases) {
        FakeShell fake = session_from_loopback();
        // The rule under test comes after a heading, which must not be taken for a rule, and after
        // an allow for 2222, which does not save the refused rows. Firewalld gets the same text,
        // so lines that are no rich rules have to be passed over there.
        fake.answer(c.type == FirewallType::Ufw ? "ufw show added" : "--list-rich-rules",
                    std::string("Added user rules (see 'ufw status' for running firewall):\n") +
                        "ufw allow 2222/tcp\n" + c.rule + "\n");
        const FirewallHost host{fake.shell(), 22, [] { return VoidResult{}; }};
        const EnableOutcome outcome = enable_firewall(host, c.type);
        const bool switched_on =
            std::any_of(fake.commands.begin(), fake.commands.end(), [](const std::string& command) {
                return text_checks::contains(command, "enable");
            });
        // A refusal has to quote the rule word for word, so the user can find and delete it.
        if (c.refused) {
            EXPECT_EQ(outcome.error, std::string("防火墙中已有的规则「") + c.rule +
                                         "」会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝启用");
            EXPECT_FALSE(switched_on) << c.rule;
        } else {
            EXPECT_TRUE(outcome.success && switched_on) << c.rule << ": " << outcome.error;
        }
    }
}

// When the new login fails, the firewall just switched on is switched off again. The outcome must
// keep two cases apart: the switch-off worked and the server can be reached as before, or it
// failed and still_enabled warns that the user may be locked out.
TEST(FirewallEnable, AFailedSwitchOffAfterAFailedLoginSaysTheFirewallIsStillOn) {
    const auto refused_login = [] { return VoidResult(fail(AppError::ssh("连接超时"))); };
    FakeShell off;
    const EnableOutcome switched_off =
        enable_firewall(FirewallHost{off.shell(), 22, refused_login}, FirewallType::Ufw);
    EXPECT_EQ(switched_off.error, "启用后无法建立新的 SSH 连接，已自动关闭防火墙");
    EXPECT_FALSE(switched_off.still_enabled);
    EXPECT_EQ(off.commands.back(), "ufw --force disable 2>&1");

    FakeShell stuck;
    // The exit status 1 marks the switch-off as failed. It reappears in disable_output in front of
    // the trimmed text.
    stuck.answer("ufw --force disable", "ERROR: problem running ufw-init\n", 1);
    const EnableOutcome still_on =
        enable_firewall(FirewallHost{stuck.shell(), 22, refused_login}, FirewallType::Ufw);
    EXPECT_FALSE(still_on.success);
    EXPECT_TRUE(still_on.still_enabled);
    // The command to type by hand comes without the 2>&1 that the operation adds for its own
    // reading.
    EXPECT_EQ(still_on.manual_command, "ufw --force disable");
    EXPECT_EQ(still_on.disable_output, "(exit code: 1) ERROR: problem running ufw-init");
    EXPECT_EQ(still_on.error,
              "启用后无法建立新的 SSH 连接，自动关闭防火墙失败，防火墙仍处于开启状态。"
              "请尽快在服务器控制台手动执行: ufw --force disable\n"
              "服务器输出: (exit code: 1) ERROR: problem running ufw-init");
}

} // namespace
