/*
 * Sleeps on the calling thread, asks version_checker for a different published version and hands
 * the prompt to the poster.
 */
#include "settings/startup_update_check.h"

#include "core/logger.h"

#include <thread>

namespace app {

std::atomic<bool>& startup_check_enabled() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

void run_startup_update_check(const StartupUpdateCheck& check) {
    const auto log = logger::get("corvane::app");
    std::this_thread::sleep_for(check.wait);
    // Read after the wait, which gives start-up that long to store the setting; a later change no
    // longer stops this check.
    if (!startup_check_enabled().load()) {
        log->info("[版本] 更新检查已禁用，跳过");
        return;
    }
    log->info("[版本] 启动时检查更新, url={}", check.checker.version_url);
    auto outcome = version_checker::check_for_update(check.checker, check.request_timeout);
    if (!outcome) {
        log->info("[版本] 检查失败（静默忽略）: {}", outcome.error().to_string());
        return;
    }
    if (!*outcome) {
        return;
    }
    std::string version = std::move(**outcome);
    log->info("[版本] 发现新版本 v{}，显示对话框", version);
    // The task owns copies of the callback and the version, so it does not depend on this call's
    // locals.
    check.post([show = check.show_update_prompt, version = std::move(version)] {
        if (show) {
            show(version);
        }
    });
}

} // namespace app
