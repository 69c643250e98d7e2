// Every case runs in a child process of its own: each builds and ends a UI platform, which a
// process can do only once.
#include "app/main_window.h"
#include "app/ui_handover.h"
#include "app/ui_platform.h"
#include "support/child_process.h"

#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts how often a capture is still held: a released message holds none.
struct Capture {
    // Messages copy this pointer, so its use count shows whether they still exist.
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // The struct's own reference is subtracted: one queued message makes the count 2 and the
    // result 1. The tests read it after joining the posting thread, since the count is reliable
    // only when nobody is changing it.
    long holders() const { return token.use_count() - 1; }
};

// Stops the event loop from inside: a message posted like any other.
void post_quit() {
    // Messages posted earlier run before this one, so the loop handles them first and then
    // returns.
    app::post_to_ui([] { QGuiApplication::quit(); });
}

// A failed check in the child cannot mark the parent's test as failed, so it is printed and turned
// into exit code 1 for the parent to read. Because it returns a value, it belongs directly in the
// child's function, not in a thread or message inside it.
#define CHILD_EXPECT(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::printf("failed: %s (line %d)\n", #condition, __LINE__);                           \
            return 1;                                                                              \
        }                                                                                          \
    } while (false)

} // namespace

TEST(UiHandover, MessagesFromTwoThreadsRunOnTheUiThreadInPostingOrder) {
    const auto outcome = run_in_child([] {
        app::UiPlatform platform;
        const auto ui_thread = std::this_thread::get_id();
        std::mutex ticket_mutex;
        long next_ticket = 0;
        // Needs no lock of its own, as only the messages write to it and they should all run on
        // one thread; the flag below checks that.
        std::vector<long> run_order;
        bool all_on_ui_thread = true;

        auto worker = [&] {
            for (int index = 0; index < 2000; ++index) {
                // Taking the ticket and posting under one lock makes the ticket order the
                // queue order.
                std::lock_guard lock(ticket_mutex);
                const long ticket = next_ticket++;
                // The ticket is captured by value: the message runs long after the loop variable
                // it came from is gone.
                app::post_to_ui([&, ticket] {
                    all_on_ui_thread &= std::this_thread::get_id() == ui_thread;
                    run_order.push_back(ticket);
                });
            }
        };
        // Posted before the loop runs: they wait and run once it does.
        std::thread first(worker);
        std::thread second(worker);
        // Both threads must be finished before the quit is posted, or some of the 4000 messages
        // could land behind it and never run.
        first.join();
        second.join();
        post_quit();
        CHILD_EXPECT(platform.run_event_loop().has_value());

        CHILD_EXPECT(all_on_ui_thread);
        CHILD_EXPECT(run_order.size() == 4000);
        for (size_t index = 0; index < run_order.size(); ++index) {
            // With tickets handed out in queue order, the entry at position k has to be k; a
            // swapped, lost or repeated message breaks this.
            CHILD_EXPECT(run_order[index] == static_cast<long>(index));
        }
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

TEST(UiHandover, APostBeforeThePlatformExistsIsDroppedAtOnce) {
    const auto outcome = run_in_child([] {
        Capture capture;
        bool ran = false;
        // The message holds a copy of the token. If it were kept anywhere after the join, the
        // count below would not be zero.
        std::thread([&] { app::post_to_ui([&ran, token = capture.token] { ran = true; }); }).join();
        CHILD_EXPECT(capture.holders() == 0);

        // It does not wait for the platform either.
        app::UiPlatform platform;
        // Running a full loop gives a message that was secretly kept its chance to show up.
        post_quit();
        CHILD_EXPECT(platform.run_event_loop().has_value());
        CHILD_EXPECT(!ran);
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

TEST(UiHandover, APostAfterTheLoopEndedIsDroppedAndQueuedOnesAreReleased) {
    const auto outcome = run_in_child([] {
        app::UiPlatform platform;
        Capture queued_late;
        Capture posted_after;
        bool ran = false;
        app::post_to_ui([&] {
            QGuiApplication::quit();
            // Queued behind the quit: the loop ends before it runs.
            app::post_to_ui([&ran, token = queued_late.token] { ran = true; });
        });
        CHILD_EXPECT(platform.run_event_loop().has_value());
        // A message that never ran must still be destroyed, otherwise whatever it captured would
        // stay alive.
        CHILD_EXPECT(queued_late.holders() == 0);

        std::thread([&] {
            app::post_to_ui([&ran, token = posted_after.token] { ran = true; });
        }).join();
        CHILD_EXPECT(posted_after.holders() == 0);
        // Handles anything still pending by hand, so a late message that had been queued after all
        // would set the flag.
        QCoreApplication::processEvents();
        CHILD_EXPECT(!ran);
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

TEST(UiHandover, AMessageForAClosedWindowDoesNothing) {
    const auto outcome = run_in_child([] {
        app::UiPlatform platform;
        auto window = app::MainWindow::create();
        CHILD_EXPECT(window.has_value());
        // Taken while the window exists; it does not keep the window alive, which the reset below
        // relies on.
        const app::MainWindowWeak weak = (*window)->as_weak();
        int appended = 0;
        Capture capture;
        std::thread([&] {
            app::post_to_window(
                weak, [&appended, token = capture.token](app::MainWindow&) { ++appended; });
        }).join();
        window->reset(); // the window is gone before the message runs
        // Starts as true so that the check below also fails if the message that sets it never
        // runs.
        bool upgraded = true;
        app::post_to_ui([&] { upgraded = weak.try_upgrade() != nullptr; });
        post_quit();
        CHILD_EXPECT(platform.run_event_loop().has_value());
        CHILD_EXPECT(!upgraded);
        CHILD_EXPECT(appended == 0);
        // Skipping the callback must also release what it captured.
        CHILD_EXPECT(capture.holders() == 0);
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

TEST(UiHandover, AMessageForALiveWindowRunsWithIt) {
    const auto outcome = run_in_child([] {
        app::UiPlatform platform;
        auto window = app::MainWindow::create();
        CHILD_EXPECT(window.has_value());
        const app::MainWindowWeak weak = (*window)->as_weak();
        std::thread([weak] {
            app::post_to_window(weak, [](app::MainWindow& target) {
                // Appends to the present text instead of replacing it, so the check below can see
                // both the window's initial line and the new one.
                target.set_log_text(target.get_log_text() + QStringLiteral("[OK] a.webp\n"));
            });
        }).join();
        post_quit();
        CHILD_EXPECT(platform.run_event_loop().has_value());
        CHILD_EXPECT((*window)->get_log_text() == QStringLiteral(" 就绪\n[OK] a.webp\n"));
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

TEST(UiHandover, UpgradingOffTheUiThreadStopsTheProgram) {
    const auto outcome = run_in_child([] {
        app::UiPlatform platform;
        auto window = app::MainWindow::create();
        CHILD_EXPECT(window.has_value());
        const app::MainWindowWeak weak = (*window)->as_weak();
        // The call is expected to end the process, so the return of 0 below is reached only if the
        // thread check is absent.
        std::thread([&] { weak.upgrade(); }).join();
        return 0;
    });
    EXPECT_NE(outcome.exit_code, 0);
    // A non-zero code alone would prove little, since a failed window creation also exits with 1.
    // The message ties the exit to the thread check.
    EXPECT_NE(outcome.output.find("PANIC: MainWindowWeak::upgrade 只能在 UI 线程调用"),
              std::string::npos)
        << outcome.output;
}
