#include "server/ssh_manager.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <httplib.h>

namespace {

// What later tests rely on: the stand-ins record instead of acting, and the web server runs
// Lua.
TEST(Testbed, StubToolsRecordTheirArgumentsAndTheWebServerRunsLua) {
    Testbed bed;
    TempDir config_dir;
    auto session = SshManager(bed.password_login(), config_dir.path()).open_session();
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    auto output = ssh_manager::exec_command(
        *session, "command -v ufw systemctl apt-get; ufw deny from 203.0.113.9 to any port 22");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->exit_code, 0);
    EXPECT_EQ(output->stdout, bed["TESTBED_DIR"] + "/stubs/ufw\n" + bed["TESTBED_DIR"] +
                                  "/stubs/systemctl\n" + bed["TESTBED_DIR"] + "/stubs/apt-get\n");
    EXPECT_NE(read_file(bed["STUB_CALLS"] + "/ufw.log")
                  .find("ufw deny from 203.0.113.9 to any port 22\n"),
              std::string::npos);

    httplib::Client client("127.0.0.1", std::stoi(bed["NGINX_PORT"]));
    auto lua = client.Get("/lua");
    ASSERT_TRUE(lua);
    EXPECT_EQ(lua->body, "lua ok\n");
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "velmora test site\n");
}

// The password is made for this run and lies only in a file that its owner alone reads; the
// env file, which anyone may read, never holds it.
TEST(Testbed, TheLoginPasswordIsRandomAndKeptOutOfTheEnvFile) {
    Testbed bed;
    const std::string password = bed["SSH_PASSWORD"];
    EXPECT_GE(password.size(), 20u);
    EXPECT_FALSE(read_file(std::getenv("VELMORA_TESTBED_ENV")).contains(password));
    struct stat status {};
    ASSERT_EQ(::stat(bed["SSH_PASSWORD_FILE"].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, ::getuid());
}

} // namespace
