#pragma once

#include "app/app_state.h"

namespace app {

// Start-up from the main window on, the run and the shut-down, on the main thread (which is
// the UI thread): creates the UI platform and the window, builds the state, shows the
// window, starts the start-up update check, runs the event loop until the window closes,
// then releases the state and the window. Returns the process's exit code: 0 after a normal
// run, 1 when the state cannot be built or the window cannot be shown. Logging and the panic
// log must be set up before.
int run_application(const BaseDirLocator& locate_base_dir);

} // namespace app
