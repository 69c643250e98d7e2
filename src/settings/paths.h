#pragma once

#include "core/error.h"

#include <filesystem>

namespace app {

// The folder that holds the running executable; every folder of the program lies under it.
Result<std::filesystem::path> exe_dir();

// Creates the folder with all missing parents; an existing folder is no error.
VoidResult ensure_dir(std::filesystem::path path);

} // namespace app
