#include "app/application.h"
#include "core/allocator_setup.h"
#include "core/fatal.h"
#include "core/logger.h"
#include "settings/paths.h"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

namespace {

constexpr int exit_startup_stopped = 2;

} // namespace

int main() {
    allocator_setup::limit_arenas();
    std::filesystem::path base_dir;
    if (auto dir = app::exe_dir()) {
        base_dir = *dir;
    } else {
        std::error_code error;
        base_dir = std::filesystem::current_path(error);
        if (error) {
            fmt::print(stderr, "无法确定程序目录: {}\n", error.message());
            return exit_startup_stopped;
        }
    }

    if (auto started = logger::init_logger(base_dir); !started) {
        fmt::print(stderr, "无法初始化日志: {}\n", started.error().to_string());
        return exit_startup_stopped;
    }
    logger::cleanup_old_logs(base_dir / "logs");
    panic_log::install(base_dir / "logs");

    // The state looks the executable's folder up itself, without the fallback above.
    return app::run_application(app::exe_dir);
}
