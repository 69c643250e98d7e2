/*
 * Logs in to the test bed over SSH with a password and compares the whole detected ServerInfo with
 * values built from the test bed's own settings, so a single wrong field fails the test.
 */
#include "server/ssh_manager.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Joins at most five lines with newlines and then strips trailing whitespace, so blank lines at
// the end vanish; a file that cannot be opened gives an empty string.
std::string first_lines_of_os_release() {
    std::ifstream in("/etc/os-release");
    std::string text;
    std::string line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) {
        text += (i > 0 ? "\n" : "") + line;
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

TEST(ServerDetectionLive, EveryFieldOfTheTestBedIsFound) {
    Testbed bed;
    TempDir config_dir;
    SshManager manager(bed.password_login(), config_dir.path());
    auto info = manager.connect();
    ASSERT_TRUE(info.has_value()) << info.error().to_string();

    ServerInfo expected;
    expected.os_type = "ubuntu"; // Debian counts as the apt family
    expected.os_release = first_lines_of_os_release();
    expected.engine = "openresty";
    expected.engine_bin = bed["OPENRESTY"];
    expected.reload_cmd = bed["OPENRESTY"] + " -s reload";
    expected.config_path = bed["NGINX_CONF"];
    expected.conf_d = bed["NGINX_PREFIX"] + "/conf/conf.d/";
    expected.access_log = bed["NGINX_PREFIX"] + "/logs/access.log";
    // The master, though two workers run beside it.
    expected.pid = static_cast<std::uint32_t>(std::stoul(bed["NGINX_PID"]));
    EXPECT_EQ(*info, expected);
}

} // namespace
