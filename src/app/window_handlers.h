#pragma once

namespace app {

class AppState;

// Installs the handler of every window callback whose subsystem is built, in the order of
// the start-up table, each capturing a fresh MainWindowWeak and the shared cells it uses.
// A callback without a handler does nothing when invoked.
void install_window_handlers(AppState& state);

} // namespace app
