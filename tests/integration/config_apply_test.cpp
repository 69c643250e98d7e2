/*
 * Pushes whole nginx configurations to the test bed through ssh_manager::test_and_apply_config
 * over a real SSH session, then checks the returned error, the files on disk and the answers
 * served. The new text goes to the live path plus ".tmp", the engine tests that file, a move puts
 * it in place, and the engine reloads. The tests stop this path at different steps: no engine, a
 * refused test, a refused move, a refused reload, and one run that goes all the way. The test
 * reads and writes the same files locally, so it can prepare and inspect what the remote side
 * works on.
 */
#include "server/ssh_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <fmt/format.h>
#include <optional>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

class ConfigApply : public ::testing::Test {
protected:
    // A failed login is recorded with ADD_FAILURE because the fatal assertions cannot be used in a
    // function that returns a value. Callers must therefore check the optional before they use the
    // session.
    std::optional<SshSession> open() {
        SshManager manager(bed_.password_login(), config_dir_.path());
        auto session = manager.open_session();
        if (!session) {
            ADD_FAILURE() << session.error().to_string();
            return std::nullopt;
        }
        // The session is moved out and goes on being used after the local manager is gone.
        return std::move(*session);
    }
    // A folder of the test user's for scratch configurations and stand-in engines.
    std::filesystem::path work_folder() {
        // The random name keeps a run from meeting files an earlier run left behind.
        std::random_device random;
        const auto folder = std::filesystem::path(bed_["WORK_DIR"]) / fmt::format("c{}", random());
        std::filesystem::create_directories(folder);
        // The permissions are set explicitly because the umask may have narrowed them at creation,
        // and the login account has to create and rename files in here.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        return folder;
    }
    // A shell script standing in for the engine binary.
    std::string engine_script(const std::filesystem::path& folder, const std::string& body) {
        const auto path = folder / "engine";
        write_file(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::all);
        return path.string();
    }
    // Joins status and body so that one comparison checks both: status 200 with body "version-7"
    // becomes "200 version-7". A request that gets no response gives "no answer", which a polling
    // caller can simply retry.
    std::string served(const std::string& path) {
        httplib::Client client("127.0.0.1", std::stoi(bed_["NGINX_PORT"]));
        auto response = client.Get(path);
        return response ? fmt::format("{} {}", response->status, response->body) : "no answer";
    }

    Testbed bed_;
    TempDir config_dir_;
};

TEST_F(ConfigApply, ABadConfigurationStaysOutAndAGoodOneGoesLive) {
    auto session = open();
    ASSERT_TRUE(session);
    const std::string live = bed_["NGINX_CONF"];
    const std::string engine = bed_["OPENRESTY"];
    const std::string original = read_file(live);
    std::random_device random;
    // A new marker for each run, so an answer left from an earlier probe configuration cannot pass
    // for this one.
    const std::string marker = fmt::format("version-{}", random());
    const std::string anchor = "        location / {";
    // Inserting at npos would throw, so a changed test bed configuration is reported here first.
    ASSERT_NE(original.find(anchor), std::string::npos);
    std::string good = original;
    good.insert(good.find(anchor),
                fmt::format("        location = /probe {{ return 200 \"{}\"; }}\n\n", marker));
    // The unknown directive makes the engine's own syntax test fail, so this text must never reach
    // the live path.
    const std::string bad = original + "\nthis_is_no_directive on;\n";

    auto refused = ssh_manager::test_and_apply_config(*session, engine, live, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Nginx);
    EXPECT_TRUE(refused.error().message().starts_with("配置文件语法检查失败 (exit code: 1):\n"));
    EXPECT_NE(refused.error().message().find("this_is_no_directive"), std::string::npos);
    // The refused text stays in the temporary file while the live file keeps its content.
    EXPECT_EQ(read_file(live), original);
    EXPECT_EQ(read_file(live + ".tmp"), bad);

    LogCapture log;
    auto applied = ssh_manager::test_and_apply_config(*session, engine, live, good);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(read_file(live), good);
    // The temporary file was moved into place, not copied, so nothing remains under its name.
    EXPECT_FALSE(std::filesystem::exists(live + ".tmp"));
    EXPECT_TRUE(
        log.contains(fmt::format("[INFO] 执行配置测试: '{}' -t -c '{}.tmp' 2>&1", engine, live)));
    EXPECT_TRUE(log.contains(fmt::format("[INFO] 配置文件语法检查通过: {}.tmp", live)));
    // The reload is asynchronous: new workers take over shortly after it returns.
    std::string answer;
    // Old workers may still answer without the probe location, so other answers are retried, with
    // pauses adding up to about 5 seconds.
    for (int attempt = 0; attempt < 100 && answer != "200 " + marker; ++attempt) {
        answer = served("/probe");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answer, "200 " + marker);

    // Puts the test bed's own configuration back for whatever runs next.
    auto restored = ssh_manager::test_and_apply_config(*session, engine, live, original);
    ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
    EXPECT_EQ(read_file(live), original);
}

TEST_F(ConfigApply, WithoutAnEngineBinaryNothingIsTested) {
    auto session = open();
    ASSERT_TRUE(session);
    const auto folder = work_folder();
    const std::string live = (folder / "nginx.conf").string();
    write_file(live, "old");
    // An empty engine path must be refused before the live file is touched.
    auto refused = ssh_manager::test_and_apply_config(*session, "", live, "new");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              AppError::nginx("引擎二进制路径为空，无法执行配置测试。请重新检测服务器或手动安装 "
                              "OpenResty。"));
    EXPECT_EQ(read_file(live), "old");
}

TEST_F(ConfigApply, AFailedMoveLeavesTheLiveFileAndSaysSo) {
    auto session = open();
    ASSERT_TRUE(session);
    const auto folder = work_folder();
    // This engine accepts everything, so the run gets past the configuration test and fails at the
    // move.
    const std::string engine = engine_script(folder, "exit 0\n");
    // A folder the test user cannot change, with a temporary file it may overwrite but not
    // rename.
    const auto locked = folder / "locked";
    std::filesystem::create_directories(locked);
    const std::string live = (locked / "nginx.conf").string();
    write_file(live, "old");
    // The temporary file has to exist before the folder is locked: overwriting it needs write
    // permission on the file alone, while creating or renaming it needs write permission on the
    // folder.
    write_file(live + ".tmp", "");
    std::filesystem::permissions(live + ".tmp", std::filesystem::perms::all);
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    auto refused = ssh_manager::test_and_apply_config(*session, engine, live, "new");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Nginx);
    EXPECT_TRUE(refused.error().message().starts_with("配置文件替换失败 (exit code: 1)"));
    EXPECT_EQ(read_file(live), "old");
}

TEST_F(ConfigApply, AFailedReloadIsAnErrorThatSaysTheFileIsAlreadyLive) {
    auto session = open();
    ASSERT_TRUE(session);
    const auto folder = work_folder();
    const std::string calls = (folder / "calls.log").string();
    // Passes the test, refuses the reload, and notes how it was called.
    const std::string engine =
        engine_script(folder, fmt::format("echo \"$*\" >> '{}'\n"
                                          "case \"$*\" in *-t*) exit 0;; esac\n"
                                          "echo 'nginx: [error] invalid PID number' >&2\nexit 1\n",
                                          calls));
    const std::string live = (folder / "nginx.conf").string();
    write_file(live, "old");
    auto refused = ssh_manager::test_and_apply_config(*session, engine, live, "new");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Nginx);
    const std::string& message = refused.error().message();
    EXPECT_NE(message.find("新配置已写入 " + live), std::string::npos) << message;
    EXPECT_NE(message.find("重新加载失败 (exit code: 1)"), std::string::npos) << message;
    EXPECT_NE(message.find("invalid PID number"), std::string::npos) << message;
    // The reload comes after the move, so unlike the earlier failures this one leaves the new text
    // in the live file.
    EXPECT_EQ(read_file(live), "new");
    // The detected engine reloads, not whatever is on the search path.
    EXPECT_EQ(read_file(calls), fmt::format("-t -c {}.tmp\n-s reload\n", live));
}

} // namespace
