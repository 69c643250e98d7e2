/*
 * Runs server_detection::detect_server against a scripted shell and compares the ServerInfo it
 * returns with an expected one. A FakeShell holds the answers and records each command it is
 * given, and detect() wires it in as the command runner. The table in detection_cases() covers
 * what is found, each row starting from a shared base and changing what its rules should alter.
 * The single tests after it cover what a table row can't show: which commands ran, what was
 * logged, how values are quoted and what a failed command does.
 */
#include "server/server_detection.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// A scripted remote shell: the first rule whose prefix starts the command gives its standard
// output; any other command prints nothing, as a missing tool behind "|| echo ''" does.
struct FakeShell {
    // Pairs of command prefix and standard output, tried in order, so a narrow prefix must stand
    // before a broader one that would also match.
    std::vector<std::pair<std::string, std::string>> rules;
    std::string failing_prefix; // a command that cannot run at all
    // Holds failed commands too, since each one is recorded before any rule is looked at.
    std::vector<std::string> commands;

    Result<CommandOutput> operator()(const std::string& command) {
        commands.push_back(command);
        // The empty check is needed because every string starts with "", so without it a shell
        // with no failing prefix would fail every command.
        if (!failing_prefix.empty() && command.starts_with(failing_prefix)) {
            return fail(AppError::ssh("创建通道失败: 连接已断开"));
        }
        for (const auto& [prefix, output] : rules) {
            if (command.starts_with(prefix)) {
                return CommandOutput{output, "", 0};
            }
        }
        return CommandOutput{"", "", 0};
    }
    // Matches by prefix like the rules do, and says only that the command was sent, not that it
    // gave an answer.
    bool ran(const std::string& prefix) const {
        for (const std::string& command : commands) {
            if (command.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }
};

// The lambda refers to the caller's shell, so the commands recorded during detection can be read
// there afterwards.
Result<ServerInfo> detect(FakeShell& shell) {
    return server_detection::detect_server(
        [&shell](const std::string& command) { return shell(command); });
}

// Ends in a newline, while the os_release expected in openresty_defaults() does not: the detection
// has to trim the output.
const std::string debian_release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                   "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
// Names the same path that is expected when nothing is found, so the case with
// /etc/nginx/nginx.conf is the one that tells reading this text from falling back.
const std::string openresty_test_output =
    "nginx: the configuration file /usr/local/openresty/nginx/conf/nginx.conf syntax is ok\n"
    "nginx: configuration file /usr/local/openresty/nginx/conf/nginx.conf test is successful\n";

// The expected result when the engine binary is known and no other probe gives a usable answer.
// The configuration path, conf_d and access log are the fallbacks, and pid keeps its initial
// value. Note that Debian is expected to be reported as "ubuntu".
ServerInfo openresty_defaults(std::string engine_bin) {
    ServerInfo info;
    info.os_type = "ubuntu";
    info.os_release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"";
    info.engine = "openresty";
    // Must come before engine_bin is moved from, or the command could lose its path.
    info.reload_cmd = engine_bin + " -s reload";
    info.engine_bin = std::move(engine_bin);
    info.config_path = "/usr/local/openresty/nginx/conf/nginx.conf";
    info.conf_d = "/usr/local/openresty/nginx/conf/conf.d/";
    info.access_log = "/var/log/nginx/access.log";
    return info;
}

struct DetectionCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rules;
    ServerInfo expected;
};

// Any command without a rule prints nothing, so the rules of a row list just the probes that
// succeed on that server.
std::vector<DetectionCase> detection_cases() {
    std::vector<DetectionCase> cases;

    // The version text names nginx and not openresty, so the engine stays "unknown" and the path
    // printed by "which nginx" is not taken as engine_bin.
    ServerInfo plain_nginx;
    plain_nginx.os_type = "ubuntu";
    plain_nginx.os_release = "NAME=\"Ubuntu\"\nVERSION=\"22.04.3 LTS (Jammy Jellyfish)\"";
    plain_nginx.engine = "unknown";
    plain_nginx.config_path = "/usr/local/openresty/nginx/conf/nginx.conf";
    plain_nginx.conf_d = "/usr/local/openresty/nginx/conf/conf.d/";
    plain_nginx.access_log = "/var/log/nginx/access.log";
    cases.push_back({"plain nginx: no engine, the defaults, no pid",
                     {{"cat /etc/os-release", plain_nginx.os_release + "\n"},
                      {"nginx -v", "nginx version: nginx/1.22.1"},
                      {"which nginx", "/usr/sbin/nginx"},
                      {"test -f '/var/log/nginx/access.log'", "found"}},
                     plain_nginx});

    // With no rules at all the access log is still /var/log/nginx/access.log: it is the fallback
    // as well as the first candidate.
    ServerInfo bare = plain_nginx;
    bare.os_type = "unknown";
    bare.os_release = "";
    cases.push_back({"no os-release and neither apt-get nor yum", {}, bare});

    // One command asks for both package tools. Its output carries the tool's path on the first
    // line and the system type on the second, and the type is what counts.
    ServerInfo by_package_tool = bare;
    by_package_tool.os_type = "redhat";
    cases.push_back({"no os-release, yum present",
                     {{"which apt-get", "/usr/bin/yum\nredhat"}},
                     by_package_tool});

    // The package tool probe has no rule here, so "redhat" can come only from the release text.
    ServerInfo centos = bare;
    centos.os_type = "redhat";
    centos.os_release = "NAME=\"CentOS Stream\"";
    cases.push_back(
        {"CentOS is redhat", {{"cat /etc/os-release", "NAME=\"CentOS Stream\"\n"}}, centos});

    // The pid is read from the command that starts with "f=$(sed"; its "4242\n" must become the
    // number 4242.
    ServerInfo on_path = openresty_defaults("/usr/bin/openresty");
    on_path.pid = 4242;
    cases.push_back({"debian with openresty on the search path",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty\n"},
                      {"'/usr/bin/openresty' -t", openresty_test_output},
                      {"f=$(sed", "4242\n"}},
                     on_path});

    // "which" prints nothing here, so the path is the one whose file test printed "found".
    ServerInfo off_path = openresty_defaults("/usr/local/openresty/bin/openresty");
    cases.push_back({"engine off the search path, found among the candidates",
                     {{"cat /etc/os-release", debian_release},
                      {"test -f '/usr/local/openresty/bin/openresty'", "found\n"}},
                     off_path});

    ServerInfo found = openresty_defaults("/opt/custom/bin/openresty");
    cases.push_back({"engine found by the file search (first line)",
                     {{"cat /etc/os-release", debian_release},
                      {"find /usr /opt /sbin", "/opt/custom/bin/openresty\n/opt/old/openresty\n"}},
                     found});

    // The reverse of the plain nginx case: the version names openresty, so the path of nginx
    // becomes engine_bin and the reload command is "/usr/local/bin/nginx -s reload".
    ServerInfo via_nginx = openresty_defaults("/usr/local/bin/nginx");
    cases.push_back({"an nginx binary that reports openresty",
                     {{"cat /etc/os-release", debian_release},
                      {"nginx -v", "nginx version: openresty/1.21.4.2"},
                      {"which nginx", "/usr/local/bin/nginx\n"}},
                     via_nginx});

    // The warning on the first line must be skipped to reach the path. conf_d follows the folder
    // of that path: /etc/nginx/nginx.conf gives /etc/nginx/conf.d/.
    ServerInfo test_line = openresty_defaults("/usr/bin/openresty");
    test_line.config_path = "/etc/nginx/nginx.conf";
    test_line.conf_d = "/etc/nginx/conf.d/";
    cases.push_back({"the -t line names the configuration file",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"'/usr/bin/openresty' -t",
                       "nginx: [warn] the \"user\" directive makes sense only as root\n"
                       "nginx: the configuration file /etc/nginx/nginx.conf syntax is ok\n"
                       "nginx: configuration file /etc/nginx/nginx.conf test is successful\n"}},
                     test_line});

    // The value ends before the semicolon, which would otherwise become part of the file name.
    ServerInfo semicolon = openresty_defaults("/usr/bin/openresty");
    semicolon.access_log = "/srv/logs/site.access.log";
    cases.push_back({"access_log directly followed by the semicolon",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"cat '/usr/local/openresty/nginx/conf/nginx.conf'",
                       "    access_log /srv/logs/site.access.log;\n"}},
                     semicolon});

    // Reading the main file prints nothing, so the recursive grep is used. Its line has the file
    // name and a colon in front and the log format "main" behind, and just the path between them
    // is wanted.
    ServerInfo included = openresty_defaults("/usr/bin/openresty");
    included.access_log = "/srv/logs/vhost.log";
    cases.push_back({"access_log found in an included file",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"grep -r 'access_log\\s' '/usr/local/openresty/nginx/conf/'",
                       "/usr/local/openresty/nginx/conf/conf.d/a.conf:  access_log "
                       "/srv/logs/vhost.log main;\n"}},
                     included});

    // Needs the pid, which is part of the /proc path. The narrower listing with "grep access" has
    // no rule and prints nothing, so the wider one answers, and access.log must be picked although
    // error.log comes first.
    ServerInfo open_file = openresty_defaults("/usr/bin/openresty");
    open_file.pid = 77;
    open_file.access_log = "/data/logs/access.log";
    cases.push_back({"access log taken from the master's open files",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"f=$(sed", "77"},
                      {"ls -l /proc/'77'/fd/ 2>/dev/null | grep '\\.log'",
                       "/data/logs/error.log\n/data/logs/access.log\n"}},
                     open_file});

    // "4242 4243 4244" is not cut down to its first number; pid keeps its initial value.
    ServerInfo several = openresty_defaults("/usr/bin/openresty");
    cases.push_back({"several pids are not one pid",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"f=$(sed", "4242 4243 4244"}},
                     several});

    // Applies to two lookups, the engine path and the open files. Taking the whole output would
    // put a newline and a second path into engine_bin or access_log.
    ServerInfo first_line = openresty_defaults("/usr/bin/openresty");
    first_line.access_log = "/data/logs/access.log";
    first_line.pid = 77;
    cases.push_back(
        {"a lookup that prints several lines gives its first line as the path",
         {{"cat /etc/os-release", debian_release},
          {"which openresty 2>/dev/null || echo ''",
           "/usr/bin/openresty\n/usr/local/bin/openresty\n"},
          {"f=$(sed", "77"},
          {"ls -l /proc/'77'/fd/ 2>/dev/null | grep access", "/data/logs/access.log\n/tmp/x\n"}},
         first_line});

    // The first lookups answer with sentences that don't start with a slash, so the file test
    // supplies the engine. The paths with a NUL and with an escape byte are refused, which leaves
    // the default config_path and access_log. The s suffix on the NUL literal matters: without it
    // the string would end at that byte and the case would test something else.
    ServerInfo not_paths = openresty_defaults("/usr/local/openresty/bin/openresty");
    cases.push_back(
        {"answers that are no usable path are passed over for the next probe",
         {{"cat /etc/os-release", debian_release},
          {"which openresty 2>/dev/null || echo ''", "openresty not found\n"},
          {"openresty -v", "nginx version: openresty/1.21.4.2"},
          {"command -v openresty", "openresty is hashed (/usr/bin/openresty)"},
          {"test -f '/usr/local/openresty/bin/openresty'", "found\n"},
          {"'/usr/local/openresty/bin/openresty' -t",
           "nginx: the configuration file /etc/a\0b.conf syntax is ok\n"s},
          {"cat '/usr/local/openresty/nginx/conf/nginx.conf'", "access_log /srv/\x1b[2Jlog;\n"}},
         not_paths});

    // The first candidate, /var/log/nginx/access.log, has no "found" rule, so the search must go
    // on to this one rather than stop at the fallback.
    ServerInfo second_candidate_log = openresty_defaults("/usr/bin/openresty");
    second_candidate_log.access_log = "/usr/local/openresty/nginx/logs/access.log";
    cases.push_back({"the second access-log candidate",
                     {{"cat /etc/os-release", debian_release},
                      {"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"},
                      {"test -f '/usr/local/openresty/nginx/logs/access.log'", "found"}},
                     second_candidate_log});
    return cases;
}

TEST(ServerDetection, FindsWhatEachServerHas) {
    for (const DetectionCase& test_case : detection_cases()) {
        // A new shell for each case keeps rules and recorded commands from carrying over.
        FakeShell shell{test_case.rules, {}, {}};
        auto info = detect(shell);
        // Guards the dereference below. A failure here ends the whole test, so the remaining cases
        // don't run, while a mismatch in the comparison lets them go on.
        ASSERT_TRUE(info.has_value()) << test_case.name;
        EXPECT_EQ(*info, test_case.expected) << test_case.name;
    }
}

// The version shows that openresty is installed, but neither "which" nor "command -v" prints a
// path. The detection must warn and still find the binary through the file tests.
TEST(ServerDetection, AVersionWithoutAPathWarnsAndGoesOnToTheCandidates) {
    LogCapture log;
    FakeShell shell{{{"cat /etc/os-release", debian_release},
                     {"openresty -v", "nginx version: openresty/1.21.4.2"},
                     {"test -f '/usr/local/openresty/nginx/sbin/nginx'", "found"}},
                    {},
                    {}};
    auto info = detect(shell);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->engine_bin, "/usr/local/openresty/nginx/sbin/nginx");
    EXPECT_TRUE(shell.ran("command -v openresty"));
    EXPECT_TRUE(
        log.contains("[WARN] 检测到 openresty 已安装但未能找到完整路径，继续尝试常见路径..."));
}

// An empty shell leads to no engine. The pid and the open files are then not asked for, which the
// recorded commands prove and the returned values alone could not.
TEST(ServerDetection, WithoutAnEngineNoProcessIsProbed) {
    FakeShell shell;
    auto info = detect(shell);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->pid, 0u);
    EXPECT_FALSE(shell.ran("f=$(sed"));
    EXPECT_FALSE(shell.ran("ls -l /proc/"));
}

TEST(ServerDetection, ValuesInProbesAreQuoted) {
    FakeShell shell{{{"which openresty 2>/dev/null || echo ''", "/opt/my dir/openresty"},
                     {"'/opt/my dir/openresty' -t",
                      "nginx: the configuration file /etc/it's/nginx.conf syntax is ok"}},
                    {},
                    {}};
    auto info = detect(shell);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->engine_bin, "/opt/my dir/openresty");
    EXPECT_EQ(info->config_path, "/etc/it's/nginx.conf");
    // A quote inside single quotes is written by closing them, adding an escaped quote and opening
    // them again, so it's becomes 'it'\''s'. The doubled backslash is C++ escaping for a single
    // one.
    EXPECT_TRUE(shell.ran("cat '/etc/it'\\''s/nginx.conf' 2>/dev/null"));
}

// Separates two outcomes: empty output sends the detection to its next probe, while an error from
// the runner ends it and is passed on with its message unchanged. The engine lookup has to succeed
// first, or the failing "-t" command would not be reached.
TEST(ServerDetection, AProbeThatCannotRunEndsTheDetection) {
    FakeShell shell{{{"which openresty 2>/dev/null || echo ''", "/usr/bin/openresty"}},
                    "'/usr/bin/openresty' -t",
                    {}};
    auto info = detect(shell);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().message(), "创建通道失败: 连接已断开");
}

} // namespace
