/*
 * Finds the running program's folder by reading the link /proc/self/exe, which Linux points at the
 * executable.
 */
#include "app/core/paths.h"

namespace app {

Result<std::filesystem::path> exe_dir() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) {
        return fail(AppError::config("无法获取可执行文件目录"));
    }
    return executable.parent_path();
}

} // namespace app
