// The protection page's server commands through the real message handler, on workers, against
// the test bed; the test is the UI thread (channel_fixture.h).
#include "support/stub_tools.h"
#include "support/testbed.h"
#include "unit/console/channel_fixture.h"

#include "console/host_routes.h"
#include "server/guard_config.h"
#include "server/ssh_manager.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class ConsoleLane : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        context_.ssh_manager = ssh_;
        context_.guard_config_1 = std::make_shared<GuardConfig>();
        context_.guard_config_2 = std::make_shared<GuardConfig>();
        context_.server_info = std::make_shared<std::optional<ServerInfo>>();
    }

    // Connects through the page's command, as request 1; the detected server reaches the
    // UI-thread cell when the answer does.
    void connect() {
        send(1, "ops_ssh_connect", bed_.connect_args());
        EXPECT_FALSE(context_.server_info->has_value());
        const auto scripts = scripts_after(1, 60s);
        ASSERT_EQ(scripts.size(), 1u);
        ASSERT_TRUE(result_of(1, scripts[0]).ok()) << scripts[0];
        ASSERT_TRUE(context_.server_info->has_value());
    }

    Testbed bed_;
    StubTools stubs_{bed_};
    TempDir keys_;
    std::shared_ptr<SshManager> ssh_ = std::make_shared<SshManager>(SshConfig{}, keys_.path());
};

} // namespace

TEST_F(ConsoleLane, TwoServerCommandsSentAtOnceRunOneAfterTheOther) {
    connect();
    stubs_.hold("ufw");
    const auto release = stubs_.release_after("ufw", 3s);
    send(2, "ops_firewall_detect", json::object());
    send(3, "ops_firewall_detect", json::object());
    // Both were handed over at once; the first waits on the held ufw.
    for (int tries = 0; tries < 3000 && stubs_.calls("ufw").empty(); ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(stubs_.calls("ufw").size(), 1u);
    // The second has not reached the server while the first is there.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(stubs_.calls("ufw").size(), 1u);

    const auto scripts = scripts_after(3, 60s);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_TRUE(result_of(2, scripts[1]).ok()) << scripts[1];
    EXPECT_TRUE(result_of(3, scripts[2]).ok()) << scripts[2];
    EXPECT_EQ(stubs_.calls("ufw").size(), 2u);
}

TEST_F(ConsoleLane, ClosingEndsARemoteCommandAtOnceAndOpensNoOther) {
    connect();
    stubs_.hold("ufw");
    const auto release = stubs_.release_after("ufw", 4s);
    send(2, "ops_firewall_detect", json::object());
    for (int tries = 0; tries < 3000 && stubs_.calls("ufw").empty(); ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(stubs_.calls("ufw").size(), 1u);

    const auto closed = std::chrono::steady_clock::now();
    ssh_->end_sessions();
    // What the program waits for while closing: the held command's worker ends on its own,
    // without the UI thread.
    EXPECT_TRUE(webview::wait_for_workers(1s)) << "the held command's worker did not end";
    send(3, "ops_listening_ports", json::object());
    const auto scripts = scripts_after(3, 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s) << "the held command did not end";
    ASSERT_EQ(scripts.size(), 3u);
    // The probe's channel ended unanswered, so the detection failed and says why (it found
    // nothing); the next command could not open a session.
    EXPECT_EQ(
        result_of(2, scripts[1]),
        CommandResult::failure(
            "防火墙检测失败: " +
            AppError::ssh("读取标准输出失败: " + std::string(session_ended_text)).to_string()));
    EXPECT_EQ(result_of(3, scripts[2]),
              CommandResult::failure(AppError::ssh(std::string(session_ended_text)).to_string()));
}
