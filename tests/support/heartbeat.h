#pragma once

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

// When a timer that fires every 50 ms fired; any thread notes, any thread reads.
class Beats {
public:
    using Clock = std::chrono::steady_clock;

    void note() {
        const std::lock_guard lock(mutex_);
        beats_.push_back(Clock::now());
    }

    // The longest stretch between `from` and `to` in which the timer did not fire.
    Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
        const std::lock_guard lock(mutex_);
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

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> beats_;
};

constexpr int heartbeat_interval_ms = 50;

// A timer on the UI thread that notes every time it fires, every 50 ms unless told: the gaps
// between its beats show how long the UI thread was kept from its event loop.
class Heartbeat {
public:
    using Clock = Beats::Clock;

    explicit Heartbeat(int interval_ms = heartbeat_interval_ms) {
        timer_.setInterval(interval_ms);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beats_.note(); });
        timer_.start();
    }

    Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
        return beats_.longest_gap(from, to);
    }

    static long milliseconds(Clock::duration duration) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    }

private:
    QTimer timer_;
    Beats beats_;
};

// The same timer in an event loop of its own on a thread that has nothing else to do. Its
// longest gap over a stretch is how long the machine alone (other programs, the program's
// own workers) kept an idle event loop from turning then: the measure a UI-thread gap of the
// same stretch is held against.
class IdleLoop {
public:
    using Clock = Beats::Clock;

    explicit IdleLoop(int interval_ms = heartbeat_interval_ms) {
        thread_.reset(QThread::create([this, interval_ms] {
            QTimer timer;
            timer.setInterval(interval_ms);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, [this] { beats_.note(); });
            timer.start();
            QEventLoop loop;
            loop.exec(); // until the thread is told to quit
        }));
        thread_->start();
    }
    ~IdleLoop() {
        thread_->quit();
        thread_->wait();
    }
    IdleLoop(const IdleLoop&) = delete;
    IdleLoop& operator=(const IdleLoop&) = delete;

    Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
        return beats_.longest_gap(from, to);
    }

private:
    Beats beats_;
    std::unique_ptr<QThread> thread_;
};

// The longest gap a UI-thread heartbeat may show while an idle loop beside it showed
// `idle_gap`: 200 ms on a quiet machine. When the machine itself keeps the idle loop waiting
// past 75 ms, four times that excess is added, so the bound follows the machine's load yet
// stays far below what a UI thread shows that waits on slow work (seconds).
inline std::chrono::milliseconds allowed_gap(Beats::Clock::duration idle_gap) {
    using namespace std::chrono_literals;
    const auto excess = std::max(Beats::Clock::duration{}, idle_gap - 75ms);
    return 200ms + std::chrono::ceil<std::chrono::milliseconds>(4 * excess);
}

// A heartbeat on the UI thread and an idle loop beside it, for the window-timing tests.
class WindowTiming {
public:
    using Clock = Beats::Clock;

    // Whether the UI thread kept turning between `from` and `to`: its longest gap within the
    // bound that the idle loop's gap of the same stretch allows.
    testing::AssertionResult kept_turning(Clock::time_point from, Clock::time_point to) const {
        const auto gap = heartbeat_.longest_gap(from, to);
        const auto idle = idle_.longest_gap(from, to);
        const auto allowed = allowed_gap(idle);
        auto result = gap <= allowed ? testing::AssertionSuccess() : testing::AssertionFailure();
        return result << Heartbeat::milliseconds(gap) << " ms without a timer, "
                      << Heartbeat::milliseconds(allowed) << " ms allowed (an idle loop beside "
                      << "it waited at most " << Heartbeat::milliseconds(idle) << " ms)";
    }

private:
    Heartbeat heartbeat_;
    IdleLoop idle_;
};
