#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

// A timer on the UI thread that notes every time it fires, every 50 ms: the gaps between its
// beats show how long the UI thread was kept from its event loop.
class Heartbeat {
public:
    using Clock = std::chrono::steady_clock;

    Heartbeat() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beats_.push_back(Clock::now()); });
        timer_.start();
    }

    // The longest stretch between `from` and `to` in which the timer did not fire.
    Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const auto beat : beats_) {
            if (beat <= from || beat > to) {
                continue;
            }
            longest = std::max(longest, beat - last);
            last = beat;
        }
        return std::max(longest, to - last);
    }

    static long milliseconds(Clock::duration duration) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    }

private:
    QTimer timer_;
    std::vector<Clock::time_point> beats_;
};
