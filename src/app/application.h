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

// The whole program as main runs it: the base folder (`locate_base_dir`, else the current
// folder), logging with the old-log clean-up, the panic log, then run_application. Returns
// 2 when neither folder can be determined or the day's log cannot be opened (the reason goes
// to standard error), else run_application's code.
int start_program(const BaseDirLocator& locate_base_dir);

} // namespace app
