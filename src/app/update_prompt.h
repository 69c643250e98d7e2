#pragma once

#include "app/main_window_weak.h"

#include <string>

namespace app {

// UI thread: opens the update prompt for a newly published version while the window exists;
// otherwise does nothing.
void show_update_prompt(const std::string& version, const MainWindowWeak& window);

} // namespace app
