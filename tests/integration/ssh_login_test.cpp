/*
 * Runs SshManager against live SSH servers: the test bed's own for the login cases, and two
 * short-lived sshd instances for the host key case. Each test builds a config from the bed, gives
 * the manager a fresh temporary directory, then checks the returned result or error together with
 * the manager's state and, in places, the captured log. Two entry points are exercised: connect(),
 * whose outcome shows in is_connected() and server_info(), and open_session(), which hands a
 * session to the caller for exec_command. The config directory is what carries remembered host
 * keys from one manager to the next.
 */
#include "server/ssh_manager.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/sshd_instance.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <vector>

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SshLogin, PasswordLoginConnectsDetectsAndLogsWithoutThePassword) {
    Testbed bed;
    TempDir config_dir;
    LogCapture log;
    SshManager manager(bed.password_login(), config_dir.path());

    auto info = manager.connect();
    // ASSERT rather than EXPECT, because the lines below dereference info, which holds no value
    // after a failure.
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_TRUE(manager.is_connected());
    EXPECT_EQ(manager.server_info(), *info);
    EXPECT_TRUE(log.contains(
        fmt::format("[INFO] SSH 连接成功: velmora-test@127.0.0.1:{}", bed.ssh_port())));
    EXPECT_TRUE(log.contains(fmt::format(
        "[INFO] 服务器检测完成: OS=ubuntu, 引擎=openresty, 配置={}", bed["NGINX_CONF"])));
    EXPECT_FALSE(log.contains(bed["SSH_PASSWORD"]));

    manager.disconnect();
    EXPECT_FALSE(manager.is_connected());
    // Disconnecting drops the connection but keeps the last detected server info.
    EXPECT_EQ(manager.server_info(), *info);
    EXPECT_TRUE(log.contains("[INFO] SSH 连接已断开"));
}

TEST(SshLogin, Ed25519KeyLoginOpensASession) {
    Testbed bed;
    TempDir config_dir;
    SshManager manager(bed.key_login(), config_dir.path());
    auto session = manager.open_session();
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    auto whoami = ssh_manager::exec_command(*session, "whoami");
    ASSERT_TRUE(whoami.has_value());
    // The output is compared unstripped, so the newline that whoami prints is part of the expected
    // value.
    EXPECT_EQ(whoami->stdout, "velmora-test\n");
}

TEST(SshLogin, RefusedCredentialsGiveTheirOwnErrors) {
    Testbed bed;
    TempDir config_dir;

    SshConfig wrong_password = bed.password_login();
    wrong_password.password = "not the password";
    auto refused = SshManager(wrong_password, config_dir.path()).connect();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Ssh);
    EXPECT_TRUE(refused.error().message().starts_with("SSH 密码认证失败: "))
        << refused.error().message();

    SshConfig wrong_key = bed.key_login();
    wrong_key.key_path = bed["SSH_OTHER_HOST_KEY"]; // a valid key the server does not accept
    auto key_refused = SshManager(wrong_key, config_dir.path()).open_session();
    ASSERT_FALSE(key_refused.has_value());
    EXPECT_TRUE(key_refused.error().message().starts_with("SSH 密钥认证失败: "));

    SshConfig no_key_path = bed.key_login();
    no_key_path.key_path.clear();
    // One missing setting, two messages: connect() names the empty key path, while open_session()
    // reports only that authentication did not pass.
    SshManager without_key(no_key_path, config_dir.path());
    auto connect_error = without_key.connect();
    ASSERT_FALSE(connect_error.has_value());
    EXPECT_EQ(connect_error.error().message(), "密钥文件路径未配置");
    auto session_error = without_key.open_session();
    ASSERT_FALSE(session_error.has_value());
    EXPECT_EQ(session_error.error().message(), "SSH 认证未通过");
    EXPECT_FALSE(without_key.is_connected());
}

TEST(SshLogin, AFailedConnectKeepsTheEarlierState) {
    Testbed bed;
    TempDir config_dir;
    SshManager manager(bed.password_login(), config_dir.path());
    auto first = manager.connect();
    ASSERT_TRUE(first.has_value());

    SshConfig broken = bed.password_login();
    broken.password = "wrong";
    ASSERT_TRUE(manager.set_config(broken).has_value());
    EXPECT_TRUE(manager.is_connected()); // settings alone change nothing else
    EXPECT_FALSE(manager.connect().has_value());
    EXPECT_TRUE(manager.is_connected());
    EXPECT_EQ(manager.server_info(), *first);
    // The refused settings stay in place even though the connection and server info still come
    // from the earlier ones.
    EXPECT_EQ(manager.get_config().value(), broken);
}

TEST(SshLogin, SeveralThreadsLogInAtTheSameTime) {
    Testbed bed;
    TempDir config_dir;
    SshManager manager(bed.password_login(), config_dir.path());
    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own element without a lock.
    std::vector<std::string> outputs(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] {
            auto session = manager.open_session();
            if (!session) {
                // A failure is stored as text in the thread's slot, so the comparison after the
                // joins fails and prints the reason.
                outputs[i] = session.error().to_string();
                return;
            }
            auto echoed = ssh_manager::exec_command(*session, fmt::format("echo {}", i));
            outputs[i] = echoed ? echoed->stdout : echoed.error().to_string();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], fmt::format("{}\n", i));
    }
}

TEST(SshLogin, AChangedHostKeyIsRefusedBeforeAuthenticationAcrossRestarts) {
    Testbed bed;
    TempDir config_dir;
    TempDir server_dir;
    // Both servers below use this one number, since a remembered key is looked up under host and
    // port; another port would look like a new host.
    const std::uint16_t port = LoopbackPort().port();
    SshConfig config = bed.password_login();
    config.port = port;

    SshdInstance genuine(bed, port, bed["SSH_HOST_KEY"], server_dir.path(), "genuine");
    ASSERT_TRUE(genuine.started());
    {
        // The block ends the session before the server is stopped.
        auto first = SshManager(config, config_dir.path()).open_session();
        ASSERT_TRUE(first.has_value()) << first.error().to_string();
    }
    genuine.stop();
    // Shows that this server's log does mention userauth once a login gets that far, which gives
    // the absence check on the second server its meaning.
    ASSERT_TRUE(contains(genuine.log(), "userauth-request"));
    ASSERT_TRUE(std::filesystem::exists(config_dir / KnownHosts::file_name));
    // The remembered fingerprint is the one OpenSSH shows for the server's key.
    const auto shown = server_dir / "fingerprint";
    ASSERT_EQ(std::system(fmt::format("ssh-keygen -l -E sha256 -f '{}.pub' > '{}'",
                                      bed["SSH_HOST_KEY"], shown.string())
                              .c_str()),
              0);
    const std::string listing = read_file(shown); // "256 SHA256:... comment (ED25519)"
    const size_t at = listing.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << listing;
    // Cuts from the prefix up to the next space: in "256 SHA256:abc name" at is 4 and the space is
    // at 14, so substr(4, 10) gives "SHA256:abc".
    const std::string fingerprint = listing.substr(at, listing.find(' ', at) - at);
    EXPECT_TRUE(contains(read_file(config_dir / KnownHosts::file_name),
                         fmt::format("127.0.0.1 {} {}\n", port, fingerprint)));

    SshdInstance impostor(bed, port, bed["SSH_OTHER_HOST_KEY"], server_dir.path(), "impostor");
    ASSERT_TRUE(impostor.started());
    LogCapture log;
    // A new manager shares nothing with the first except the config directory, so a refusal here
    // has to come from the stored fingerprint.
    SshManager restarted(config, config_dir.path()); // as after a restart of the program
    auto refused = restarted.connect();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Ssh);
    EXPECT_TRUE(refused.error().message().starts_with("主机密钥校验失败: "));
    EXPECT_TRUE(contains(refused.error().message(), fmt::format("127.0.0.1:{}", port)));
    EXPECT_FALSE(restarted.is_connected());
    EXPECT_TRUE(log.contains("[WARN] [SSH] 主机密钥与记住的不一致"));
    impostor.stop();
    const std::string server_log = impostor.log();
    // The client did reach this server, so the missing authentication lines below are not just the
    // result of an empty log.
    EXPECT_TRUE(contains(server_log, "Connection from 127.0.0.1"));
    EXPECT_FALSE(contains(server_log, "userauth")) << server_log;
    EXPECT_FALSE(contains(server_log, "Accepted")) << server_log;
    EXPECT_FALSE(contains(server_log, "Failed")) << server_log;
}

} // namespace
