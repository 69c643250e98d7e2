#pragma once

#include <functional>
#include <thread>
#include <utility>

// Threads of the program start through these helpers: each thread gets an alternate signal
// stack of its own, so that a stack overflow on it still reaches the panic record instead of
// ending the process with a bare SIGSEGV.
namespace thread_start {

// Gives the calling thread an alternate signal stack while it lives; the destructor takes it
// down again. The main thread's stack is set up by panic_log::install.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

template <typename Function, typename... Args>
auto with_signal_stack(Function&& function, Args&&... args) {
    return [function = std::forward<Function>(function),
            ... args = std::forward<Args>(args)]() mutable {
        const AlternateSignalStack stack;
        std::invoke(std::move(function), std::move(args)...);
    };
}

// std::thread(function, args...) with the thread's own alternate signal stack.
template <typename Function, typename... Args>
std::thread start(Function&& function, Args&&... args) {
    return std::thread(
        with_signal_stack(std::forward<Function>(function), std::forward<Args>(args)...));
}

// The same as a std::jthread, joined when it goes out of scope.
template <typename Function, typename... Args>
std::jthread start_joined(Function&& function, Args&&... args) {
    return std::jthread(
        with_signal_stack(std::forward<Function>(function), std::forward<Args>(args)...));
}

} // namespace thread_start
