#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace chrome_profile {

// Where the program's Chrome keeps its profile (and with it the AI-site logins):
// $XDG_DATA_HOME/velmora/chrome_profile, else ~/.local/share/velmora/chrome_profile.
std::filesystem::path default_dir();

// Creates the folder (mode 0700) when missing. A symlink, something other than a folder, or
// a folder of another user is refused: "Chrome 配置目录不安全: {path}".
std::expected<void, std::string> prepare(const std::filesystem::path& dir);

} // namespace chrome_profile
