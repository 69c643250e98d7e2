#pragma once

#include "core/poster.h"
#include "app/main_window_weak.h"

#include <functional>

namespace app {

class MainWindow;

// Hands a one-shot closure (a message) from any thread to the UI event loop, where messages
// run one at a time in the order posted. While no UI platform exists, and once the event loop
// has ended, a message is dropped at once: what it captured is released on the posting
// thread and nothing runs. The poster never waits and never learns whether it ran.
void post_to_ui(std::function<void()> message);

// Posts a message that runs with the main window on the UI thread, and does nothing at all
// when the window is gone by then.
void post_to_window(MainWindowWeak window, std::function<void(MainWindow&)> message);

// post_to_ui as the Poster that engines take.
Poster ui_poster();

namespace ui_handover {

// Called by UiPlatform: open once the application object exists, close when the event loop
// has ended (messages queued but not yet run are dropped then, too).
void open();
void close();

} // namespace ui_handover

} // namespace app
