#include "core/fatal.h"

#include "core/logger.h"
#include "core/thread_start.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fmt/format.h>
#include <memory>
#include <unistd.h>

namespace panic_log {
namespace {

// Fixed once by install(); read by the hook on whichever thread fails.
char panic_path[4096] = "panics.log";

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// One frame per line: "  3: symbol (module+offset)", symbols demangled where possible.
std::string capture_backtrace() {
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count),
                                                         &std::free);
    std::string out;
    for (int index = 0; index < count; ++index) {
        std::string line = symbols ? symbols.get()[index] : fmt::format("{}", frames[index]);
        // "module(mangled+0x12) [0xaddr]": demangle the part between '(' and '+'.
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> demangled(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            if (status == 0 && demangled) {
                line = line.substr(0, open + 1) + demangled.get() + line.substr(plus);
            }
        }
        out += fmt::format("{:4}: {}\n", index, line);
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

[[noreturn]] void end_process() {
    logger::flush();
    std::_Exit(exit_status);
}

std::string current_exception_message() {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return "std::terminate 被调用";
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text;
    } catch (...) {
        return "Unknown panic";
    }
}

void on_terminate() {
    write_panic_log(current_exception_message(), "unknown:0:0");
    end_process();
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

void on_fatal_signal(int signal) {
    // The process ends right after this; the record is worth more than strict signal safety.
    write_panic_log(fmt::format("致命信号 {} ({})", signal_name(signal), signal), "unknown:0:0");
    end_process();
}

} // namespace

std::string format_record(std::string_view local_time, std::string_view message,
                          std::string_view location, std::string_view backtrace) {
    return fmt::format("[{}] PANIC: {}\n位置: {}\n堆栈:\n{}\n", local_time, message, location,
                       backtrace);
}

void write_panic_log(std::string_view message, std::string_view location) {
    const std::string record =
        format_record(local_time_now(), message, location, capture_backtrace());
    if (std::FILE* file = std::fopen(panic_path, "a")) {
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fwrite(record.data(), 1, record.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void install(const std::filesystem::path& log_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);
    const std::string path = (log_dir / "panics.log").string();
    std::snprintf(panic_path, sizeof panic_path, "%s", path.c_str());

    std::set_terminate(on_terminate);

    // An alternate stack lets a stack overflow still reach the handler; threads started
    // through thread_start get one of their own.
    static const thread_start::AlternateSignalStack main_thread_stack;

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace panic_log

void fatal(std::string_view message, std::source_location location) {
    panic_log::write_panic_log(
        message, fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column()));
    panic_log::end_process();
}
