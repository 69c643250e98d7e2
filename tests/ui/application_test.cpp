// Whole runs of the program from the window on, each in a child process of its own (a
// process sets up the UI platform and the logger once).
#include "app/application.h"
#include "app/ui_handover.h"
#include "core/logger.h"
#include "settings/config_manager.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <QGuiApplication>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <thread>

namespace {

app::BaseDirLocator base_dir_at(std::filesystem::path path) {
    return [path] { return Result<std::filesystem::path>(path); };
}

// Posts "close the shown window" until one such message found it: posts made before the
// loop runs wait for it, so the window is closed by the event loop the way a user would.
void close_the_window_once_shown(std::atomic<bool>& closed) {
    std::thread([&closed] {
        while (!closed.load()) {
            app::post_to_ui([&closed] {
                for (QWindow* window : QGuiApplication::topLevelWindows()) {
                    if (window->isVisible() && !closed.exchange(true)) {
                        window->close();
                    }
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

} // namespace

TEST(Application, ARunShowsTheWindowAndShutsDownWhenItCloses) {
    TempDir base_dir;
    TempDir config_home;
    ScopedEnvironment config_variable("XDG_CONFIG_HOME", config_home.path().string());
    // The start-up update check is switched off: it would ask the maker's server.
    {
        std::filesystem::create_directories(base_dir / "config");
        auto database = db::DbManager::open(base_dir / "config" / "seo_analysis.db");
        ASSERT_TRUE(database);
        AppConfig config;
        config.check_update_on_startup = false;
        auto guard = (*database)->lock();
        ASSERT_TRUE(config_manager::save_config(guard.connection(), config));
    }
    const auto outcome = run_in_child([&] {
        if (!logger::init_logger(base_dir.path())) {
            return 90;
        }
        std::atomic<bool> closed = false;
        close_the_window_once_shown(closed);
        const int code = app::run_application(base_dir_at(base_dir.path()));
        return closed.load() ? code : 91;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(RE2::PartialMatch(outcome.output, "(?s)\\[INFO\\] Velmora 启动成功\\n.*"
                                                  "\\[INFO\\] Velmora 已关闭\\n"))
        << outcome.output;
}

TEST(Application, AStateThatCannotBeBuiltEndsTheRunWithCodeOneBeforeTheWindowShows) {
    TempDir base_dir;
    write_file(base_dir / "occupied", "a file where the program's folder should be");
    const auto outcome = run_in_child([&] {
        if (!logger::init_logger(base_dir.path())) {
            return 90;
        }
        return app::run_application(base_dir_at(base_dir / "occupied"));
    });
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    // Debug form in the log, display form on standard error.
    EXPECT_TRUE(RE2::PartialMatch(outcome.output,
                                  "\\d\\d:\\d\\d:\\d\\d \\[ERROR\\] 初始化应用状态失败: "
                                  "Io\\(\".*/occupied/config: Not a directory "
                                  "\\(os error 20\\)\"\\)\\n"))
        << outcome.output;
    // The error names the path that is in the way.
    EXPECT_NE(outcome.output.find(
                  fmt::format("初始化应用状态失败: IO 错误: {}: Not a directory (os error 20)\n",
                              (base_dir / "occupied" / "config").string())),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("Velmora 启动成功"), std::string::npos);
    EXPECT_EQ(outcome.output.find("Velmora 已关闭"), std::string::npos);
}

namespace {

// A locator that fails as exe_dir does when the executable's path cannot be read.
Result<std::filesystem::path> no_base_dir() {
    return fail(AppError::io("No such file or directory"));
}

} // namespace

TEST(ProgramStart, WithoutTheExecutablesFolderTheLogGoesToTheCurrentFolderAndTheStateFails) {
    TempDir current;
    const auto outcome = run_in_child([&] {
        std::filesystem::current_path(current.path());
        return app::start_program(no_base_dir);
    });
    // The state has no such fallback: it stops the run with code 1.
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("初始化应用状态失败: IO 错误: No such file or directory\n"),
              std::string::npos)
        << outcome.output;
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(current / "logs")) {
        logs.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(logs[0], "corvane_\\d{8}\\.log")) << logs[0];
    EXPECT_NE(read_file(current / "logs" / logs[0])
                  .find("[INFO] 日志系统已初始化，日志目录: " + (current / "logs").string()),
              std::string::npos);
}

TEST(ProgramStart, StopsWithCodeTwoWhenNoFolderIsKnownOrTheLogCannotBeOpened) {
    TempDir folder;
    // The current folder was removed while the process stood in it.
    const auto no_folder = run_in_child([&] {
        std::filesystem::create_directory(folder / "gone");
        std::filesystem::current_path(folder / "gone");
        std::filesystem::remove(folder / "gone");
        return app::start_program(no_base_dir);
    });
    EXPECT_EQ(no_folder.exit_code, 2) << no_folder.output;
    EXPECT_EQ(no_folder.output, "无法确定程序目录: No such file or directory\n");

    // A file where the log folder should be.
    write_file(folder / "logs", "not a folder");
    const auto no_log = run_in_child([&] {
        return app::start_program([&] { return Result<std::filesystem::path>(folder.path()); });
    });
    EXPECT_EQ(no_log.exit_code, 2) << no_log.output;
    EXPECT_TRUE(no_log.output.starts_with("无法初始化日志: IO 错误: ")) << no_log.output;
    EXPECT_EQ(no_log.output.find("Velmora 启动成功"), std::string::npos);
}
