#include "core/thread_start.h"

#include <csignal>
#include <sys/mman.h>

namespace thread_start {
namespace {

// Enough for the panic hook: formatting, a backtrace and demangling.
constexpr std::size_t stack_size = 256 * 1024;

} // namespace

AlternateSignalStack::AlternateSignalStack() {
    void* memory =
        ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return; // the thread still runs; only a stack overflow on it goes unrecorded
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = stack_size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, stack_size);
        return;
    }
    memory_ = memory;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr) {
        return;
    }
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    ::sigaltstack(&disabled, nullptr);
    ::munmap(memory_, stack_size);
}

} // namespace thread_start
