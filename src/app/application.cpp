/*
 * Runs the program from finding its folder to the exit code. start_program sets up the log and the
 * panic log before run_application, which logs on its way. run_application then creates the
 * platform, the window and the state in that order, and the platform, declared first, is destroyed
 * last. The update check gets a thread of its own, which may outlast the function that starts it.
 */
#include "app/application.h"

#include "app/ui_handover.h"
#include "app/ui_platform.h"
#include "app/update_prompt.h"
#include "core/fatal.h"
#include "core/logger.h"
#include "core/thread_start.h"
#include "settings/paths.h"
#include "settings/startup_update_check.h"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

namespace app {
namespace {

constexpr int exit_startup_failed = 1;
constexpr int exit_startup_stopped = 2;

// Detached: the thread sleeps before it checks and ends with the process if still running.
void start_startup_update_check(MainWindowWeak window) {
    StartupUpdateCheck check;
    check.post = ui_poster();
    // The weak handle keeps the detached thread from holding the window alive after shut-down.
    check.show_update_prompt = [window = std::move(window)](const std::string& version) {
        show_update_prompt(version, window);
    };
    thread_start::start([check = std::move(check)] { run_startup_update_check(check); }).detach();
}

} // namespace

int run_application(const BaseDirLocator& locate_base_dir) {
    const auto log = logger::get("corvane");
    UiPlatform platform;

    auto created = MainWindow::create();
    if (!created) {
        // fatal must not return: the code below dereferences `created`.
        fatal(fmt::format("无法创建 UI 窗口: {}", created.error().debug_string()));
    }
    std::shared_ptr<MainWindow> window = std::move(*created);

    auto state = AppState::create(window, locate_base_dir);
    if (!state) {
        log->error("初始化应用状态失败: {}", state.error().debug_string());
        fmt::print(stderr, "初始化应用状态失败: {}\n", state.error().to_string());
        return exit_startup_failed;
    }

    log->info("Velmora 启动成功");
    if (auto shown = window->show(); !shown) {
        log->error("无法显示窗口: {}", shown.error().message());
        return exit_startup_failed;
    }
    start_startup_update_check(window->as_weak());

    // A failed event loop is only logged; the shut-down below still runs and the exit code stays
    // 0.
    if (auto ended = platform.run_event_loop(); !ended) {
        log->error("事件循环异常退出: {}", ended.error().message());
    }
    log->info("Velmora 已关闭");

    // The state first (its fields in declaration order), then the window with its handlers.
    state->reset();
    window.reset();
    return 0;
}

int start_program(const BaseDirLocator& locate_base_dir) {
    // Used just for the log and panic log folders.
    std::filesystem::path base_dir;
    if (auto dir = locate_base_dir()) {
        base_dir = *dir;
    } else {
        std::error_code error;
        // The error_code form reports a failure here instead of throwing.
        base_dir = std::filesystem::current_path(error);
        if (error) {
            fmt::print(stderr, "无法确定程序目录: {}\n", error.message());
            return exit_startup_stopped;
        }
    }

    if (auto started = logger::init_logger(base_dir); !started) {
        // There is no log to write to yet, so the reason goes to standard error.
        fmt::print(stderr, "无法初始化日志: {}\n", started.error().to_string());
        return exit_startup_stopped;
    }
    logger::cleanup_old_logs(base_dir / "logs");
    panic_log::install(base_dir / "logs");

    // The state looks the program's folder up itself, without the fallback above.
    return run_application(locate_base_dir);
}

} // namespace app
