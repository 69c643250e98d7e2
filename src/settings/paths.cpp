/*
 * Finds the running executable's folder by reading the /proc/self/exe link, and creates folders,
 * turning failures of the filesystem calls into error results.
 */
#include "settings/paths.h"

namespace app {

Result<std::filesystem::path> exe_dir() {
    return exe_dir_from("/proc/self/exe");
}

Result<std::filesystem::path> exe_dir_from(const std::filesystem::path& link) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink(link, error);
    if (error) {
        return fail(AppError::io(error.message()));
    }
    if (!executable.has_parent_path()) {
        return fail(AppError::config("无法获取可执行文件目录"));
    }
    return executable.parent_path();
}

VoidResult ensure_dir(std::filesystem::path path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // The second error test keeps a failure of is_directory itself; without it, not_a_directory
    // would overwrite the real reason.
    if (!error && !std::filesystem::is_directory(path, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return fail(AppError::from_io(path, error));
    }
    return {};
}

} // namespace app
