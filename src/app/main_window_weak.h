#pragma once

#include <QPointer>
#include <source_location>
#include <thread>

namespace app {

class MainWindow;

// A weak handle on the main window. It may be copied, moved to and dropped on any thread and
// does not keep the window alive; only the thread that made it (the UI thread) turns it back
// into the window.
class MainWindowWeak {
public:
    MainWindowWeak() = default;

    // The window, or nullptr when called off the recorded thread or when the window is gone.
    MainWindow* try_upgrade() const;

    // The window. Off the recorded thread, or once the window is gone, this is an internal
    // fault that stops the program.
    MainWindow& upgrade(std::source_location location = std::source_location::current()) const;

private:
    friend class MainWindow;
    explicit MainWindowWeak(MainWindow* window);

    bool on_owning_thread() const { return std::this_thread::get_id() == owner_thread_; }

    QPointer<MainWindow> window_;
    std::thread::id owner_thread_;
};

} // namespace app
