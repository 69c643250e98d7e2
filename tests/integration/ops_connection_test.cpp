/*
 * Runs the connect command against a live SSH test bed and checks both the reply and the state
 * left in the shared handles: the SSH manager's configuration and connection, and the recorded
 * server info. The direct tests vary port, password and key path, and build a fresh OpsFixture for
 * each variation, so one attempt cannot influence the next. The profile tests store a profile
 * first and then connect by its id, so saving has to come before connecting.
 */
#include "storage/repositories.h"
#include "support/loopback_port.h"
#include "support/ops_fixture.h"
#include "support/secret_test.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json bed_args(const Testbed& bed) {
    return {
        {"host", bed["SSH_HOST"]}, {"user", bed["SSH_USER"]}, {"password", bed["SSH_PASSWORD"]}};
}

TEST(OpsConnect, ThePortMayComeAsTextOrAsANumber) {
    Testbed bed;
    // SSH_PORT comes out of the test bed as text and ssh_port() as a number, so the two rounds
    // give the same port in both JSON types.
    for (const json& port : {json(bed["SSH_PORT"]), json(bed.ssh_port())}) {
        OpsFixture ops;
        json args = bed_args(bed);
        args["port"] = port;
        const json reply = ops.json("ops_ssh_connect", args);
        const auto detected = ops.handles.ssh->server_info();
        ASSERT_TRUE(detected.has_value()) << port.dump();
        EXPECT_EQ(reply, json({{"success", true},
                               {"ok", true},
                               {"server_type", detected->os_type},
                               {"engine", "openresty"},
                               {"config_path", bed["NGINX_CONF"]}}));
        EXPECT_TRUE(ops.handles.ssh->is_connected());
        EXPECT_EQ(*ops.handles.server_info, detected);
        EXPECT_EQ(ops.json("ops_ssh_status")["server_type"], detected->os_type);
    }
    // Nothing else stands for a port: no silent fall back to 22.
    for (const json& port : {json("70000"), json("abc"), json(0), json(-1), json(22.5)}) {
        OpsFixture ops;
        json args = bed_args(bed);
        args["port"] = port;
        // A text port appears in the message without the quotes that dump() would add: "abc" is
        // shown as abc, while the number 22.5 is shown in its JSON form.
        EXPECT_EQ(ops.error("ops_ssh_connect", args),
                  "端口必须是 1 到 65535 之间的整数: " +
                      (port.is_string() ? port.get<std::string>() : port.dump()));
        EXPECT_FALSE(ops.handles.ssh->is_connected()) << port.dump();
    }
}

TEST(OpsConnect, AHostAloneConnectsAsRootOnPort22) {
    OpsFixture ops;
    // The reply is not checked, so the test needs no server on port 22. What counts is the
    // configuration the manager holds after the attempt.
    ops.run("ops_ssh_connect", {{"host", "127.0.0.1"}});
    const auto config = ops.handles.ssh->get_config().value();
    EXPECT_EQ(config.host, "127.0.0.1");
    EXPECT_EQ(config.username, "root");
    EXPECT_EQ(config.port, 22);
    EXPECT_EQ(config.password, "");
    EXPECT_EQ(config.auth, SshAuthType::Password);
}

// A failed connect leaves no connection behind, even after an earlier one succeeded, and
// the server info of that earlier server stays where it was.
TEST(OpsConnect, AFailedConnectLeavesTheManagerDisconnected) {
    Testbed bed;
    json wrong_password = bed_args(bed);
    wrong_password["port"] = bed.ssh_port();
    wrong_password["password"] = "not-the-password";
    // The first case fails on the address and its message is spelled out. The second fails on the
    // password, and only the common prefix is fixed.
    const struct {
        json args;
        std::string error_start;
    } cases[] = {
        {{{"host", "example.com"}, {"port", 22}}, "SSH 错误: 地址解析失败: example.com:22"},
        {wrong_password, "SSH 错误: "},
    };
    for (const auto& test_case : cases) {
        OpsFixture ops;
        json good = bed_args(bed);
        good["port"] = bed.ssh_port();
        ops.text("ops_ssh_connect", good);
        // A copy taken before the failing attempt, so the comparison further down notices a record
        // that was changed or emptied.
        const auto before = *ops.handles.server_info;
        ASSERT_TRUE(before.has_value());

        const std::string error = ops.error("ops_ssh_connect", test_case.args);
        EXPECT_TRUE(error.starts_with(test_case.error_start)) << error;
        EXPECT_FALSE(ops.handles.ssh->is_connected());
        EXPECT_EQ(*ops.handles.server_info, before);
        EXPECT_EQ(ops.error("ops_listening_ports"), "请先连接 SSH");
    }
}

TEST(OpsConnect, AKeyPathLogsInWithThatKey) {
    Testbed bed;
    // The password is wrong in both rounds, so a successful login has to come from the key, under
    // either spelling of the argument.
    for (const char* key : {"key_path", "keyPath"}) {
        OpsFixture ops;
        const json args = {{"host", bed["SSH_HOST"]},
                           {"port", bed.ssh_port()},
                           {"user", bed["SSH_USER"]},
                           {"password", "not-the-password"},
                           {key, bed["SSH_KEY"]}};
        EXPECT_EQ(ops.json("ops_ssh_connect", args)["success"], true) << key;
        EXPECT_EQ(ops.handles.ssh->get_config()->auth, SshAuthType::KeyFile);
    }
}

class OpsConnectProfile : public SecretTest {
protected:
    Testbed bed;
    OpsFixture ops;

    // Stores one profile that has no id yet and returns the id found in the save reply, which a
    // test can then pass as profile_id. The password goes through secret() first, and the port
    // stays text.
    std::string save_bed_profile() {
        const json profile = {{"name", "bed"},
                              {"host", bed["SSH_HOST"]},
                              {"port", bed["SSH_PORT"]},
                              {"user", bed["SSH_USER"]},
                              {"password", secret(bed["SSH_PASSWORD"])},
                              {"keyPath", ""}};
        const json saved = ops.json("ops_ssh_save_profiles", json::array({profile}));
        return saved["profiles"][0]["id"].get<std::string>();
    }
};

TEST_F(OpsConnectProfile, AProfileConnectsWithItsOwnServerAndPassword) {
    const std::string id = save_bed_profile();
    // The other arguments name a different address, a closed port, another user and an empty
    // password, so success shows that the profile's own values win.
    LoopbackPort closed;
    const json args = {{"profile_id", id},
                       {"host", "127.0.0.2"},
                       {"port", closed.port()},
                       {"user", "someone"},
                       {"password", ""}};
    EXPECT_EQ(ops.json("ops_ssh_connect", args)["success"], true);
    const auto config = ops.handles.ssh->get_config().value();
    EXPECT_EQ(config.host, bed["SSH_HOST"]);
    EXPECT_EQ(config.port, bed.ssh_port());
    EXPECT_EQ(config.username, bed["SSH_USER"]);
}

TEST_F(OpsConnectProfile, AnUnknownOrUnreadableProfileDoesNotConnect) {
    save_bed_profile();
    EXPECT_EQ(ops.error("ops_ssh_connect", {{"profile_id", "no-such-id"}}), "未找到 SSH 配置");

    // A password sealed under another user's key (or damaged) asks for the password again.
    {
        // The row goes straight into the database, past the save command, so the password text is
        // stored as given. The block ends the guard's lifetime before the connect command runs.
        auto guard = ops.handles.db->lock();
        const json row = {{{"id", "p1"},
                           {"host", bed["SSH_HOST"]},
                           {"port", bed["SSH_PORT"]},
                           {"user", bed["SSH_USER"]},
                           {"password", "velmora-sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}};
        ASSERT_TRUE(db::repositories::set_config(guard.connection(), "ssh_profiles", row.dump()));
    }
    const std::string error = ops.error("ops_ssh_connect", {{"profile_id", "p1"}});
    EXPECT_NE(error.find("重新输入密码"), std::string::npos) << error;
    EXPECT_FALSE(ops.handles.ssh->is_connected());
}

} // namespace
