#include "core/fatal.h"
#include "core/thread_start.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <thread>

namespace {

volatile bool keep_recursing = true;

// Recurses until the stack runs out; the padding keeps every frame large and alive.
int exhaust_stack(int depth) {
    volatile char padding[1024];
    padding[0] = static_cast<char>(depth);
    if (!keep_recursing) {
        return padding[0];
    }
    return exhaust_stack(depth + 1) + padding[0];
}

#ifndef __SANITIZE_THREAD__
// Allocates on every level and frees on the way back, with a frame smaller than malloc's
// own: the stack runs out inside an allocation, with the allocator's lock held.
__attribute__((noinline)) long allocate_deeper(long depth) {
    void* volatile block = std::malloc(48);
    const long below = keep_recursing ? allocate_deeper(depth + 1) : 0;
    std::free(block);
    return below + depth;
}
#endif

// "[2026-12-17T09:05:03] PANIC: <message>\n位置: <location>\n堆栈:\n<frames>\n"
std::string record_pattern(const std::string& message, const std::string& location) {
    return "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] PANIC: " + RE2::QuoteMeta(message) +
           "\\n位置: " + location + "\\n堆栈:\\n(?s:.+)\\n";
}

} // namespace

TEST(PanicLog, FatalFailureAppendsTheRecordAndEndsTheProcess) {
    TempDir logs;
    write_file(logs / "panics.log", "earlier record\n");
    const auto outcome = run_in_child([&] {
        panic_log::install(logs.path());
        fatal("无法创建 UI 窗口: boom");
        return 0;
    });

    EXPECT_EQ(outcome.exit_code, panic_log::exit_status);
    const std::string log = read_file(logs / "panics.log");
    ASSERT_TRUE(log.starts_with("earlier record\n"));
    const std::string record = log.substr(std::string("earlier record\n").size());
    EXPECT_TRUE(RE2::FullMatch(
        record, record_pattern("无法创建 UI 窗口: boom", ".*panic_log_test\\.cpp:\\d+:\\d+")))
        << record;
    // Printed to standard output and standard error, each followed by a line feed.
    EXPECT_EQ(outcome.output, record + "\n" + record + "\n");
}

TEST(PanicLog, UncaughtExceptionsAndSignalsOnAnyThreadAreRecorded) {
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exception on a worker",
         [] { std::thread([] { throw std::runtime_error("worker failed"); }).join(); },
         "worker failed"},
        {"non-text payload", [] { throw 42; }, "Unknown panic"},
        {"segmentation fault", [] { std::raise(SIGSEGV); }, "致命信号 SIGSEGV (11)"},
        {"abort", [] { std::abort(); }, "致命信号 SIGABRT (6)"},
        {"stack overflow on the main thread", [] { exhaust_stack(0); }, "致命信号 SIGSEGV (11)"},
        {"stack overflow on a worker", [] { thread_start::start([] { exhaust_stack(0); }).join(); },
         "致命信号 SIGSEGV (11)"},
#ifndef __SANITIZE_THREAD__
        // Under ThreadSanitizer the allocation runs inside its runtime, which the handler's
        // intercepted calls enter again: the child hangs there.
        {"stack overflow inside an allocation on a worker",
         [] { thread_start::start([] { allocate_deeper(0); }).join(); }, "致命信号 SIGSEGV (11)"},
#endif
        {"stack overflow on a joined worker",
         [] { auto worker = thread_start::start_joined([] { exhaust_stack(0); }); },
         "致命信号 SIGSEGV (11)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir logs;
        // A hook that hangs (on a lock the failed code held) is killed and fails here.
        const auto outcome = run_in_child(
            [&] {
                panic_log::install(logs.path());
                c.failure();
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(outcome.exit_code, panic_log::exit_status);
        const std::string log = read_file(logs / "panics.log");
        EXPECT_TRUE(RE2::FullMatch(log, record_pattern(c.message, "unknown:0:0"))) << log;
        // Printed to standard output and standard error as well, each followed by a line feed.
        EXPECT_EQ(outcome.output, log + "\n" + log + "\n");
    }
}
