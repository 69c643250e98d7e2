/*
 * Drives the engine commands over a real SSH login: installing in the background, polling for the
 * outcome, and checking or reloading the configuration. An install command starts a detached
 * script that logs into a folder, and ops_install_status reads that log, so the tests start the
 * script and then poll until running is false. The stubs decide what gpg and the package tools
 * answer, and can hold a call open so that the running state can be observed. For failing checks
 * and reloads, the recorded server info is pointed at a small shell script instead of the detected
 * engine.
 */
#include "support/ops_fixture.h"
#include "support/stub_tools.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* fingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";

// Connected to the test bed as its unprivileged user; the installation works in a folder of
// the test bed's own, and the package tools, gpg and systemctl are stubs.
class OpsEngine : public ::testing::Test {
protected:
    Testbed bed;
    OpsFixture ops;
    StubTools stubs{bed};
    fs::path folder;

    // The install settings are in the handles before a command can use them. The wrapper around
    // connect is needed because a fatal failure inside a helper only returns from that helper;
    // with it, SetUp stops too.
    void SetUp() override {
        folder = fs::path(bed["WORK_DIR"]) / "engine-install";
        ops.handles.engine_install.package_host = "https://packages.example.test";
        ops.handles.engine_install.key_fingerprint = fingerprint;
        ops.handles.engine_install.folder = folder.string();
        ASSERT_NO_FATAL_FAILURE(ops.connect(bed));
    }
    // A held apt-get would keep the script alive, so it is released first. The folder goes only
    // after the wait, because a running script still writes there. GoogleTest also calls this
    // after a fatal failure in the test body.
    void TearDown() override {
        stubs.release("apt-get");
        wait_until_done();
        fs::remove_all(folder);
    }

    // gpg's listing of a key file with one primary key of this fingerprint.
    static std::string primary_key(const std::string& fingerprint) {
        return fmt::format("pub:-:4096:1:97DB7443D5EDEB74:1:::-:::scESC::::::23::0:\n"
                           "fpr:::::::::{}:\n",
                           fingerprint);
    }
    void key_listing(const std::string& fingerprint) {
        stubs.answer("gpg.--batch", primary_key(fingerprint));
    }
    json status() { return ops.json("ops_install_status"); }
    // The status once the script has ended.
    json wait_until_done() {
        json last;
        // 80 rounds with pauses of 250 ms give the script about 20 seconds, plus the time of the
        // status calls. After that the test is marked as failed but carries on with the last
        // status.
        for (int round = 0; round < 80; ++round) {
            last = status();
            if (last["running"] == false) {
                return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ADD_FAILURE() << "the install script did not end: " << last;
        return last;
    }
    bool installed_package() const {
        for (const std::string& call : stubs.calls("apt-get")) {
            if (call == "apt-get install -y openresty") {
                return true;
            }
        }
        return false;
    }
    // An engine binary of the test's own in the test bed, for the check and the reload.
    std::string engine(const std::string& name, const std::string& body) {
        const fs::path path = fs::path(bed["WORK_DIR"]) / name;
        write_file(path, "#!/bin/sh\n" + body);
        // The bits add up to 0755, because the script is started through the SSH login, whose user
        // need not be the one running the tests.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return path.string();
    }
    void use_engine(const std::string& engine_bin) {
        // Copies the recorded info and swaps engine_bin alone, so the other detected fields stay.
        // It needs a successful connect beforehand, because the inner optional must hold a value.
        ServerInfo server = **ops.handles.server_info;
        server.engine_bin = engine_bin;
        *ops.handles.server_info = server;
    }
};

TEST_F(OpsEngine, InstallRunsDetachedAndEndsAtTheFirstRootOnlyWrite) {
    key_listing(fingerprint);
    // Holding apt-get keeps the script from finishing, so the status read below is sure to see it
    // running.
    stubs.hold("apt-get");
    const json started = ops.json("ops_install_engine", {{"engine_type", "ignored"}});
    ASSERT_EQ(started["started"], true) << started;
    EXPECT_GT(std::stoi(started["pid"].get<std::string>()), 1);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    const json held = status();
    EXPECT_EQ(held["running"], true);
    EXPECT_EQ(held["success"], false);

    stubs.release("apt-get");
    const json done = wait_until_done();
    EXPECT_EQ(done["success"], false);
    EXPECT_NE(done["lines"].get<std::string>().find("/usr/share/keyrings/openresty.gpg"),
              std::string::npos)
        << done;
    EXPECT_FALSE(installed_package());

    // A log that reached the end counts once, and its files go.
    write_file(folder / "install.log", "Setting up openresty\n===INSTALL_OK===\nActive: x\n");
    // Success is read from the log: the marker line is cut out, which leaves an empty line between
    // its neighbours, and the final newline is trimmed. The files are then gone, so the second
    // call reports no success and no lines.
    EXPECT_EQ(status(), json({{"running", false},
                              {"success", true},
                              {"lines", "Setting up openresty\n\nActive: x"}}));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(status(), json({{"running", false}, {"success", false}, {"lines", ""}}));
}

// Only the primary key's own fingerprint counts: another one, none at all, or the expected
// one on a sub-key stop the script before any package is installed.
TEST_F(OpsEngine, AKeyWithAnotherFingerprintStopsBeforeAnyPackageIsInstalled) {
    // In gpg's listing an fpr record belongs to the key record before it. The first case therefore
    // reports the fingerprint after pub, while the other two have no pub record and report 无, even
    // though the sub-key carries the expected value.
    const struct {
        std::string listing;
        std::string refusal;
    } cases[] = {
        {primary_key("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
         "签名密钥指纹不符: FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"", "签名密钥指纹不符: 无"},
        {fmt::format("sub:-:4096:1:0A1B2C3D4E5F6071:1:::::e::::::23:\n"
                     "fpr:::::::::{}:\n",
                     fingerprint),
         "签名密钥指纹不符: 无"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.listing);
        stubs.clear_calls();
        stubs.answer("gpg.--batch", test_case.listing);
        ASSERT_EQ(ops.json("ops_reinstall_engine")["started"], true);
        const json done = wait_until_done();
        EXPECT_EQ(done["success"], false);
        EXPECT_NE(done["lines"].get<std::string>().find(test_case.refusal), std::string::npos)
            << done;
        // Removal is this round's first apt-get call, and it takes place even though the key is
        // refused.
        EXPECT_EQ(stubs.calls("apt-get").front(), "apt-get remove -y openresty");
        EXPECT_FALSE(installed_package());
    }
}

TEST_F(OpsEngine, AnInstallFolderThatIsALinkIsRefused) {
    const fs::path elsewhere = fs::path(bed["WORK_DIR"]) / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(ops.json("ops_install_engine"),
              json({{"started", false}, {"error", "启动安装脚本失败"}}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // fs::remove deletes the link itself and leaves its target, which is then removed separately.
    fs::remove(folder);
    fs::remove_all(elsewhere);
}

TEST_F(OpsEngine, DetectionCheckAndPublishUseTheDetectedEngine) {
    const json detected = ops.json("ops_server_detect");
    EXPECT_EQ(detected["installed"], true);
    EXPECT_EQ(detected["engine_type"], "openresty");
    const json proxy = ops.json("ops_proxy_detect");
    EXPECT_EQ(proxy["detected"], true);
    EXPECT_EQ(proxy["active"], false) << "the systemctl stub reports nothing";

    // Skipped checks do not count against all_pass, which is true below with two of the four not
    // run.
    const json skipped = {{"status", "skip"}, {"detail", "未执行"}};
    EXPECT_EQ(ops.json("ops_check"),
              json({{"checks",
                     {{"ssh", {{"status", "pass"}, {"detail", "已连接"}}},
                      {"engine_config", {{"status", "pass"}, {"detail", "ok"}}},
                      {"logs", skipped},
                      {"diff", skipped}}},
                    {"all_pass", true},
                    {"summary", "一切正常"}}));
    EXPECT_EQ(ops.text("ops_publish"), R"({"ok":true})");

    const fs::path broken = fs::path(bed["WORK_DIR"]) / "broken.conf";
    write_file(broken, "events {\n");
    // The script runs the real engine on a file whose events block is never closed and hands on
    // the caller's arguments through "$@", so a genuine syntax error comes back.
    use_engine(engine("broken-engine", fmt::format("exec '{}' -c '{}' \"$@\"\n", bed["OPENRESTY"],
                                                   broken.string())));
    const json failing = ops.json("ops_check");
    EXPECT_EQ(failing["checks"]["engine_config"],
              json({{"status", "fail"}, {"detail", "syntax error"}}));
    EXPECT_EQ(failing["all_pass"], false);
    EXPECT_EQ(failing["summary"], "配置有问题");

    // A test that could not run says so rather than reporting an error in the configuration.
    use_engine(engine("flooding-engine", "exec yes\n"));
    // The yes command writes without end, so the output passes the 8 MiB limit and the command
    // fails as a whole, with no checks object.
    EXPECT_EQ(ops.error("ops_check"),
              "配置检查失败: SSH 错误: 服务器输出过大（超过 8 MiB），已中止");

    use_engine(engine("refusing-engine", "echo 'reload refused by test'\nexit 1\n"));
    EXPECT_EQ(ops.error("ops_publish"), "重新加载失败 (exit code: 1): reload refused by test");
    fs::remove(broken);
}

} // namespace
