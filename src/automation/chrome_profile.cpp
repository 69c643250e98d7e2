/*
 * Works out the profile folder's path without touching the disk, and separately prepares such a
 * folder, putting an existing one through the same checks as a new one.
 */
#include "automation/chrome_profile.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chrome_profile {

std::filesystem::path default_dir() {
    std::filesystem::path data_home;
    // The XDG rules ignore a relative value.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data_home = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // Without an absolute HOME, the effective user's entry in the password database decides,
        // and "/" if there is none.
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::geteuid());
            home = user ? user->pw_dir : "/";
        }
        data_home = std::filesystem::path(home) / ".local" / "share";
    }
    return data_home / "velmora" / "chrome_profile";
}

std::expected<void, std::string> prepare(const std::filesystem::path& dir) {
    const auto unsafe = [&] { return std::unexpected("Chrome 配置目录不安全: " + dir.string()); };
    std::error_code error;
    // The error is not read: if the parent is missing, the mkdir below fails too.
    std::filesystem::create_directories(dir.parent_path(), error);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return unsafe();
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return unsafe();
    }
    // 077 selects the group and other bits: 0755 & 077 = 055, so the mode is tightened to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return unsafe();
    }
    return {};
}

} // namespace chrome_profile
