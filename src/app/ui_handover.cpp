#include "app/ui_handover.h"

#include "app/main_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <mutex>

namespace app {
namespace {

// Whether messages are accepted. The lock also keeps the application object alive for the
// duration of a post: close() takes it before the application is destroyed.
struct HandoverGate {
    std::mutex mutex;
    bool open = false;
};

HandoverGate& gate() {
    static HandoverGate instance;
    return instance;
}

} // namespace

void post_to_ui(std::function<void()> message) {
    if (!message) {
        return;
    }
    {
        std::lock_guard lock(gate().mutex);
        if (gate().open) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(message),
                                      Qt::QueuedConnection);
            return;
        }
    }
    // Dropped: `message` and its captures are released here, outside the lock.
}

void post_to_window(MainWindowWeak window, std::function<void(MainWindow&)> message) {
    post_to_ui([window = std::move(window), message = std::move(message)] {
        if (MainWindow* target = window.try_upgrade()) {
            message(*target);
        }
    });
}

Poster ui_poster() {
    return [](std::function<void()> message) { post_to_ui(std::move(message)); };
}

namespace ui_handover {

void open() {
    std::lock_guard lock(gate().mutex);
    gate().open = QCoreApplication::instance() != nullptr;
}

void close() {
    {
        std::lock_guard lock(gate().mutex);
        if (!gate().open) {
            return;
        }
        gate().open = false;
    }
    // Messages still queued will never run: release their captures now, on the UI thread.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

} // namespace ui_handover

} // namespace app
