#include "app/main_window_weak.h"

#include "app/main_window.h"
#include "core/fatal.h"

namespace app {

MainWindowWeak::MainWindowWeak(MainWindow* window)
    : window_(window), owner_thread_(std::this_thread::get_id()) {}

MainWindow* MainWindowWeak::try_upgrade() const {
    // The thread check comes first: reading the guarded pointer is only safe on that thread.
    if (!on_owning_thread()) {
        return nullptr;
    }
    return window_.data();
}

MainWindow& MainWindowWeak::upgrade(std::source_location location) const {
    if (!on_owning_thread()) {
        fatal("MainWindowWeak::upgrade 只能在 UI 线程调用", location);
    }
    MainWindow* window = window_.data();
    if (window == nullptr) {
        fatal("MainWindowWeak::upgrade: 主窗口已不存在", location);
    }
    return *window;
}

} // namespace app
