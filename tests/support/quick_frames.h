#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickWindow>
#include <QThread>

// Waits until `window` has drawn `frames` frames asked for after this call: each takes the
// events posted before it, polishes the layouts, updates the hover states under a still
// pointer and renders the scene with what its items (a web view's page included) hold then.
// False when the time is up first (a hidden window draws nothing).
inline bool wait_for_frames(QQuickWindow& window, int frames = 1, int timeout_ms = 10000) {
    const QDeadlineTimer deadline(timeout_ms);
    int swapped = 0;
    const auto counting =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { ++swapped; });
    bool drawn = true;
    for (int wanted = 1; wanted <= frames && drawn; ++wanted) {
        window.update();
        while (swapped < wanted && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        drawn = swapped >= wanted;
    }
    QObject::disconnect(counting);
    return drawn;
}
