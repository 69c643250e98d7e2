#pragma once

#include "core/error.h"

#include <filesystem>

namespace app {

// The folder that holds the running executable; every folder of the program lies under it.
// An unreadable executable path is an Io error with the system's text; a path without a
// folder is a Config error "无法获取可执行文件目录".
Result<std::filesystem::path> exe_dir();
// As exe_dir, reading the executable's path from the symbolic link `link`.
Result<std::filesystem::path> exe_dir_from(const std::filesystem::path& link);

// Creates the folder with all missing parents; an existing folder is no error.
VoidResult ensure_dir(std::filesystem::path path);

} // namespace app
