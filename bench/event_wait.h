#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

// Runs the UI thread's event loop until `finisher()` is called or the time is up.
class Waiter {
public:
    std::function<void()> finisher() {
        return [this] { loop_.quit(); };
    }
    bool wait(int timeout_ms) {
        bool timed_out = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            timed_out = true;
            loop_.quit();
        });
        limit.start(timeout_ms);
        loop_.exec();
        return !timed_out;
    }

private:
    QEventLoop loop_;
};
