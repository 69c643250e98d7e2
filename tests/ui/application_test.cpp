// Whole runs of the program from the window on, each in a child process of its own (a
// process sets up the UI platform and the logger once).
#include "app/application.h"
#include "app/ui_handover.h"
#include "core/logger.h"
#include "settings/config_manager.h"
#include "support/child_process.h"
#include "support/quick_items.h"
#include "support/root_only.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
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

// The start-up update check switched off in the program's folder: it would ask the maker's
// server.
void switch_the_update_check_off(const std::filesystem::path& base_dir) {
    std::filesystem::create_directories(base_dir / "config");
    auto database = db::DbManager::open(base_dir / "config" / "seo_analysis.db");
    ASSERT_TRUE(database);
    AppConfig config;
    config.check_update_on_startup = false;
    auto guard = (*database)->lock();
    ASSERT_TRUE(config_manager::save_config(guard.connection(), config));
}

} // namespace

TEST(Application, ARunShowsTheWindowAndShutsDownWhenItCloses) {
    TempDir base_dir;
    TempDir config_home;
    ScopedEnvironment config_variable("XDG_CONFIG_HOME", config_home.path().string());
    switch_the_update_check_off(base_dir.path());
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

namespace {

// What a user does once the window is shown, one step per turn of the event loop: opens the
// tab "SEO/GEO 增强", waits two seconds (the web engine, had it started as root with its sandbox
// on, would have ended the process by then), reads what the console's place says and saves a
// screenshot, opens "智能防护", goes back to "一键SEO", and closes the window. Each finding is
// printed as a line "name: value".
class RootStartDriver {
public:
    void start() {
        std::thread([this] {
            while (!done_.load()) {
                app::post_to_ui([this] { step(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }).detach();
    }

private:
    QQuickWindow* window() {
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            if (auto* quick = qobject_cast<QQuickWindow*>(shown); quick && quick->isVisible()) {
                return quick;
            }
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) {
        return find_item(window()->contentItem(), QString::fromUtf8(name));
    }
    void click(const char* name) {
        QQuickItem* target = item(name);
        const QPointF centre(target->width() / 2, target->height() / 2);
        QTest::mouseClick(window(), Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
    }
    static void report(const char* name, const QString& value) {
        std::printf("%s: %s\n", name, qPrintable(value));
        std::fflush(stdout);
    }
    // The notice's text when it is shown inside the window, else empty.
    QString notice() {
        QQuickItem* text = item("webConsoleNoticeText");
        if (text == nullptr || !text->isVisible() || !item("webConsoleNotice")->isVisible()) {
            return {};
        }
        const QRectF place = text->mapRectToScene(text->boundingRect());
        const bool inside = QRectF(QPointF(0, 0), window()->size()).contains(place);
        return inside ? QQmlProperty::read(text, "text").toString() : QString();
    }

    void step() {
        if (done_.load() || window() == nullptr) {
            return;
        }
        switch (stage_) {
        case 0:
            click("tabSeoWeb");
            clock_.start();
            stage_ = 1;
            break;
        case 1:
            if (clock_.elapsed() < 2000) {
                return;
            }
            report("seo tab notice", notice());
            QDir().mkpath(VELMORA_BINARY_DIR "/screenshots");
            window()->grabWindow().save(VELMORA_BINARY_DIR "/screenshots/started_as_root.png");
            click("tabOps");
            stage_ = 2;
            break;
        case 2:
            report("ops tab notice", notice());
            click("tabNative");
            stage_ = 3;
            break;
        default:
            report("native page", item("seoPage") != nullptr && notice().isEmpty()
                                      ? QStringLiteral("shown")
                                      : QStringLiteral("missing"));
            done_ = true;
            window()->close();
        }
    }

    std::atomic<bool> done_ = false;
    int stage_ = 0;
    QElapsedTimer clock_;
};

} // namespace

// As root, the web engine refuses to start with its sandbox on and would end the whole
// program. Started so, the program says in the console's place why and what to do (and logs
// it), and the rest of it goes on.
TEST(Application, StartedAsRootWithTheSandboxOnTheConsoleSaysWhyAndTheProgramGoesOn) {
    ASSERT_EQ(root_needed("Starting the program as root"), "");
    TempDir base_dir;
    TempDir config_home;
    ScopedEnvironment config_variable("XDG_CONFIG_HOME", config_home.path().string());
    ScopedEnvironment sandbox_switch("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    ScopedEnvironment engine_flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
    switch_the_update_check_off(base_dir.path());
    const auto outcome = run_in_child(
        [&] {
            if (!logger::init_logger(base_dir.path())) {
                return 90;
            }
            RootStartDriver driver;
            driver.start();
            return app::run_application(base_dir_at(base_dir.path()));
        },
        std::chrono::seconds(120));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    const std::string why = "无法打开网页控制台：程序正以 root 身份运行";
    const std::string what =
        "请以普通用户身份启动本程序。若必须以 root 运行，请在启动前设置环境变量 "
        "QTWEBENGINE_DISABLE_SANDBOX=1";
    for (const std::string tab : {"seo tab notice: ", "ops tab notice: "}) {
        const auto shown = outcome.output.find(tab + why);
        EXPECT_NE(shown, std::string::npos) << tab << outcome.output;
        EXPECT_NE(outcome.output.find(what, shown), std::string::npos) << outcome.output;
    }
    EXPECT_NE(outcome.output.find("native page: shown"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("[ERROR] 创建 webview 失败: " + why), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("Velmora 已关闭"), std::string::npos) << outcome.output;
}
