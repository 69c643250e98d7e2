#pragma once

#include <optional>
#include <string>

namespace app {

// Why the web engine cannot start in this process, as the console says it, or nothing. Started
// as root with its sandbox on, the engine ends the whole process when its first view is made;
// the sandbox is off when QTWEBENGINE_DISABLE_SANDBOX is set (to any value) or
// QTWEBENGINE_CHROMIUM_FLAGS holds the switch --no-sandbox.
std::optional<std::string> web_engine_refusal();

} // namespace app
