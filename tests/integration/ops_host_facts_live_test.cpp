/*
 * Runs the commands that read facts from the remote host, its listening ports and access log
 * lines, and pins down the order in which remote commands report what is missing. The fixture
 * connects first, which fills the shared server info; tests then overwrite parts of that record or
 * of the SSH configuration to steer what the next command sees. Log tests write a file of their
 * own and register it as the access log, so their expected lines do not depend on the web server's
 * traffic.
 */
#include "support/loopback_port.h"
#include "support/ops_fixture.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>

namespace {

using nlohmann::json;

// Connected to the test bed through the connect command.
class OpsOnTestbed : public ::testing::Test {
protected:
    Testbed bed;
    OpsFixture ops;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
    }

    // Points the recorded server at a log file of the test's own.
    std::filesystem::path use_access_log(const std::string& content) {
        // The process id and the test name in the file name keep parallel runs and different tests
        // apart. The path is returned so that the caller can delete the file.
        const std::filesystem::path log =
            std::filesystem::path(bed["WORK_DIR"]) /
            fmt::format("access-{}-{}.log", ::getpid(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write_file(log, content);
        // Works on a copy, so the other detected fields stay as they are; value() throws if no
        // server has been recorded.
        ServerInfo info = ops.handles.server_info->value();
        info.access_log = log.string();
        *ops.handles.server_info = info;
        return log;
    }
};

TEST_F(OpsOnTestbed, ListeningPortsIncludeTheWebServersPort) {
    const json ports = ops.json("ops_listening_ports");
    const auto port = static_cast<std::uint16_t>(std::stoi(bed["NGINX_PORT"]));
    const json item = {{"label", std::to_string(port)}, {"value", port}};
    EXPECT_NE(std::find(ports.begin(), ports.end(), item), ports.end()) << ports.dump();
}

TEST_F(OpsOnTestbed, IpDetailMatchesTheWholeAddressOnly) {
    std::string content;
    for (int i = 1; i <= 25; ++i) {
        content += fmt::format("10.9.9.{} - - \"GET /page{} HTTP/1.1\" 200\n", i % 3, i);
    }
    content += "1.2.3.45 - - \"GET /other HTTP/1.1\" 200\n";
    content += "1a2b3c4 - - \"GET /pattern HTTP/1.1\" 200\n";
    content += "1.2.3.4 - - \"GET /mine HTTP/1.1\" 404\n";
    const auto log = use_access_log(content);

    EXPECT_EQ(ops.json("ops_ip_detail", {{"ip", "1.2.3.4"}}),
              json({{"ip", "1.2.3.4"}, {"lines", "1.2.3.4 - - \"GET /mine HTTP/1.1\" 404\n"}}));

    // No address: the last 20 lines of the whole log.
    std::string last_twenty;
    size_t at = content.size();
    for (int lines = 0; lines <= 20; ++lines) {
        at = content.rfind('\n', at - 1);
    }
    EXPECT_EQ(ops.json("ops_ip_detail", {{"ip", ""}})["lines"], content.substr(at + 1));
    EXPECT_EQ(ops.json("ops_ip_detail")["lines"], content.substr(at + 1));
    std::filesystem::remove(log);
}

TEST_F(OpsOnTestbed, IpDetailTakesNothingButOneAddress) {
    use_access_log("1.2.3.4 - - x\n");
    // The inputs stand for an option, a network range, trailing text, shell quotes and a wildcard.
    // Each has to fail the format check.
    for (const char* ip : {"-f/etc/passwd", "1.2.3.0/24", "1.2.3.4 x", "'1.2.3.4'", "1.2.3.*"}) {
        const std::string error = ops.error("ops_ip_detail", {{"ip", ip}});
        EXPECT_TRUE(error.starts_with("IP 地址格式无效")) << ip << ": " << error;
    }
}

// The remote preamble checks, in this order: connection, session, server info, arguments.
TEST_F(OpsOnTestbed, RemoteCommandsCheckConnectionThenSessionThenServerInfo) {
    LoopbackPort closed;
    SshConfig closed_port = ops.handles.ssh->get_config().value();
    closed_port.port = closed.port();
    const std::string refused =
        fmt::format("SSH 错误: SSH 连接失败 127.0.0.1:{}: Connection refused", closed.port());

    const SshConfig working = ops.handles.ssh->get_config().value();
    // Kept as a copy, because the loop below clears the record for some states and has to put it
    // back.
    const auto server = *ops.handles.server_info;
    struct State {
        const char* what;
        bool connected;
        bool session_opens;
        bool server_known;
    };
    const State states[] = {
        {"not connected, nothing else works either", false, false, false},
        {"connected, session fails, no server info", true, false, false},
        {"connected, no server info", true, true, false},
        {"connected with everything", true, true, true},
    };
    const struct {
        const char* name;
        json args;
        // An empty string means that the command succeeds, as ops_listening_ports does without
        // server info. Several commands get bad or incomplete arguments, so the last state shows
        // that arguments are checked after everything else.
        std::vector<std::string> errors; // per state above
    } commands[] = {
        {"ops_ip_detail",
         {{"ip", "bad address"}},
         {"请先连接 SSH", refused, "服务器信息未获取", "IP 地址格式无效: bad address"}},
        {"ops_listening_ports", json::object(), {"请先连接 SSH", refused, "", ""}},
        {"ops_bl_add", json::object(), {"请先连接 SSH", refused, "服务器信息未获取", "缺少 IP"}},
        {"ops_wl_remove", json::object(), {"请先连接 SSH", refused, "服务器信息未获取", "缺少 IP"}},
        {"ops_rl_remove",
         {{"ip_scope", "per_ip"}},
         {"请先连接 SSH", refused, "服务器信息未获取", "缺少 location"}},
    };
    for (size_t index = 0; index < std::size(states); ++index) {
        const State& state = states[index];
        if (!state.connected) {
            ops.handles.ssh->disconnect();
        } else {
            ASSERT_EQ(ops.json("ops_ssh_connect", {{"host", working.host},
                                                   {"port", working.port},
                                                   {"user", working.username},
                                                   {"password", working.password}})
                          .at("success"),
                      true);
        }
        // Replacing the configuration after the connect leaves the manager connected, while a new
        // session goes to the closed port and is refused. This has to follow the connect, which
        // uses the working settings, and the same holds for the server info set next.
        ASSERT_TRUE(ops.handles.ssh->set_config(state.session_opens ? working : closed_port));
        *ops.handles.server_info = state.server_known ? server : std::nullopt;
        for (const auto& command : commands) {
            // The errors are looked up by state index, so a list of another length must stop the
            // test before it is read.
            ASSERT_EQ(command.errors.size(), std::size(states)) << command.name;
            const CommandResult reply = ops.run(command.name, command.args);
            const std::string got = reply.ok() ? std::string() : reply.message();
            EXPECT_EQ(got, command.errors[index]) << state.what << ": " << command.name;
        }
    }
}

} // namespace
