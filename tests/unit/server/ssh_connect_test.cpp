/*
 * Tests how SshManager fails, and how it holds its settings, without a real SSH server.
 * LoopbackPort puts a local port into a chosen state: not listening, listening with a full queue,
 * or listening but silent. Each state stops the attempt at a different stage, and the tests
 * compare the exact error and, where waiting matters, the elapsed time.
 */
#include "server/ssh_manager.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The credentials are placeholders: no test here gets as far as a login.
SshConfig config_for(std::string host, std::uint16_t port) {
    SshConfig config;
    config.host = std::move(host);
    config.port = port;
    config.username = "nobody";
    config.password = "secret";
    return config;
}

TEST(SshConnect, OnlyAnIpAddressLiteralIsAccepted) {
    TempDir dir;
    struct Case {
        std::string host;
        std::string message;
    };
    // The port is appended before parsing, so "::1" becomes "::1:22", which fails for lack of
    // brackets. "localhost" is refused too, although a resolver would know it.
    const Case cases[] = {
        {"", "SSH 服务器地址未配置"},
        {"example.com", "地址解析失败: example.com:22 不是 IP 地址加端口的形式"},
        {"localhost", "地址解析失败: localhost:22 不是 IP 地址加端口的形式"},
        {"::1", "地址解析失败: ::1:22 不是 IP 地址加端口的形式"},
        {"127.0.0.1 ", "地址解析失败: 127.0.0.1 :22 不是 IP 地址加端口的形式"},
    };
    for (const Case& test_case : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto result = SshManager(config_for(test_case.host, 22), dir.path()).connect();
        ASSERT_FALSE(result.has_value()) << test_case.host;
        EXPECT_EQ(result.error(), AppError::ssh(test_case.message));
        // A short bound, to show that no name lookup or connection attempt is waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

TEST(SshConnect, AClosedPortGivesTheConnectError) {
    TempDir dir;
    // No listen() call follows, so the system refuses the connection at once.
    LoopbackPort closed;
    SshManager manager(config_for("127.0.0.1", closed.port()), dir.path());
    auto result = manager.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError::ssh(fmt::format("SSH 连接失败 127.0.0.1:{}: {}",
                                                        closed.port(), "Connection refused")));
    EXPECT_FALSE(manager.is_connected());
    EXPECT_FALSE(manager.server_info().has_value());
}

TEST(SshConnect, AConnectThatIsNeverAnsweredEndsAtTheConnectLimit) {
    TempDir dir;
    // A listener whose queue is full drops further connection requests unanswered, as an
    // unreachable host does.
    LoopbackPort full;
    full.listen(0);
    std::vector<int> queued;
    // A backlog of 0 still lets Linux queue one connection, so three clients are used to fill it.
    // They are non-blocking because the unanswered ones would otherwise hang in connect().
    for (int i = 0; i < 3; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(client, reinterpret_cast<const sockaddr*>(&full.address()),
                  sizeof full.address());
        queued.push_back(client);
    }
    SessionLimits limits;
    limits.connect = 300ms;
    const std::uint16_t port = full.port();
    SshManager manager(config_for("127.0.0.1", port), dir.path(), limits);
    const auto start = std::chrono::steady_clock::now();
    auto result = manager.connect();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              AppError::ssh(fmt::format("SSH 连接失败 127.0.0.1:{}: 连接超时 (0.3 秒)", port)));
    // The lower bound proves that the limit was really waited out; the upper one leaves room for a
    // slow machine. The 300 ms appear as 0.3 seconds in the message.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 2s);
    // Closed only now, since the queue must stay full during the attempt.
    for (int client : queued) {
        ::close(client);
    }
}

TEST(SshConnect, AServerThatNeverAnswersFailsWithinTheLoginLimit) {
    TempDir dir;
    LoopbackPort silent;
    // The kernel completes connections to a listening socket even if nobody accepts them. The
    // connect stage therefore succeeds and the wait falls in the handshake, under the login limit.
    silent.listen(4);
    SessionLimits limits;
    limits.login = 500ms;
    SshManager manager(config_for("127.0.0.1", silent.port()), dir.path(), limits);
    const auto start = std::chrono::steady_clock::now();
    auto result = manager.open_session();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError::ssh("SSH 握手失败: 等待服务器超时"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(SshConnect, SettingsAreReplacedWholeAndConnectedOnlyAfterAConnect) {
    TempDir dir;
    SshManager manager(config_for("127.0.0.1", 22), dir.path());
    EXPECT_FALSE(manager.is_connected());
    SshConfig replaced = config_for("127.0.0.2", 2222);
    replaced.auth = SshAuthType::KeyFile;
    replaced.key_path = "/keys/id_ed25519";
    replaced.backup_before = true;
    ASSERT_TRUE(manager.set_config(replaced).has_value());
    EXPECT_EQ(manager.get_config().value(), replaced);
    EXPECT_EQ(ssh_auth_type_from_text("keyfile"), SshAuthType::KeyFile);
    // The match is case-sensitive, and text that doesn't match gives Password.
    EXPECT_EQ(ssh_auth_type_from_text("KeyFile"), SshAuthType::Password);
    EXPECT_EQ(ssh_auth_type_from_text("password"), SshAuthType::Password);
}

} // namespace
