#include "core/fatal.h"

#include "core/local_time.h"
#include "core/logger.h"
#include "core/thread_start.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <unistd.h>

namespace panic_log {
namespace {

// Fixed once by install(); read by the hook on whichever thread fails.
char panic_path[4096] = "panics.log";
// The local time's distance from UTC when install() ran: the signal handler cannot read the
// time zone (that allocates and locks), so a change of daylight saving time since start-up
// shows in its records an hour off.
long utc_offset_seconds = 0;
// The thread writing a record from the signal handler, 0 while none is.
std::atomic<pid_t> signalled_thread{0};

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

// Text built in a fixed buffer, with nothing that allocates or locks.
class SignalText {
public:
    void add(std::string_view text) {
        const std::size_t count = std::min(text.size(), sizeof data_ - size_);
        std::memcpy(data_ + size_, text.data(), count);
        size_ += count;
    }
    void add_number(long number, int width = 0) {
        char digits[24];
        int count = 0;
        const bool negative = number < 0;
        unsigned long rest = negative ? 0UL - static_cast<unsigned long>(number)
                                      : static_cast<unsigned long>(number);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 && count < static_cast<int>(sizeof digits));
        if (negative) {
            add("-");
        }
        for (int pad = count; pad < width; ++pad) {
            add("0");
        }
        while (count > 0) {
            add(std::string_view(&digits[--count], 1));
        }
    }
    std::string_view view() const { return {data_, size_}; }

private:
    char data_[512];
    std::size_t size_ = 0;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// "YYYY-MM-DDTHH:MM:SS" of now, local time, by arithmetic alone (days to civil date after
// H. Hinnant's algorithm).
void add_local_time(SignalText& text) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long seconds = static_cast<long>(now.tv_sec) + utc_offset_seconds;
    long days = seconds / 86400;
    long of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long of_era = days - era * 146097;
    const long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long shifted_month = (5 * day_of_year + 2) / 153;
    const long day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const long month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    text.add_number(year, 4);
    text.add("-");
    text.add_number(month, 2);
    text.add("-");
    text.add_number(day, 2);
    text.add("T");
    text.add_number(of_day / 3600, 2);
    text.add(":");
    text.add_number(of_day / 60 % 60, 2);
    text.add(":");
    text.add_number(of_day % 60, 2);
}

// The panic record of a fatal signal. It may interrupt any code, malloc or a lock holder
// included (a stack overflow inside an allocation), so it calls only what is safe there:
// arithmetic on fixed buffers, open/write/close, backtrace (loaded by install() beforehand)
// with backtrace_symbols_fd, and _exit. Its frames are written as the C library names them.
void on_fatal_signal(int signal) {
    const pid_t self = ::gettid();
    pid_t writer = 0;
    if (!signalled_thread.compare_exchange_strong(writer, self)) {
        if (writer == self) {
            ::_exit(exit_status); // failed again while writing its own record
        }
        while (true) {
            ::pause(); // another thread writes the record and ends the process
        }
    }
    SignalText head;
    head.add("[");
    add_local_time(head);
    head.add("] PANIC: 致命信号 ");
    head.add(signal_name(signal));
    head.add(" (");
    head.add_number(signal);
    head.add(")\n位置: unknown:0:0\n堆栈:\n");
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));

    const int file = ::open(panic_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (const int fd : {file, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd < 0) {
            continue;
        }
        write_all(fd, head.view());
        ::backtrace_symbols_fd(frames.data(), count, fd); // one line per frame
        if (count == 0) {
            write_all(fd, "\n");
        }
        if (fd != file) {
            write_all(fd, "\n");
        }
    }
    if (file >= 0) {
        ::close(file);
    }
    ::_exit(exit_status);
}

} // namespace

std::string format_record(std::string_view local_time, std::string_view message,
                          std::string_view location, std::string_view backtrace) {
    return fmt::format("[{}] PANIC: {}\n位置: {}\n堆栈:\n{}\n", local_time, message, location,
                       backtrace);
}

void write_panic_log(std::string_view message, std::string_view location) {
    const std::string record = format_record(local_time::now_text("%Y-%m-%dT%H:%M:%S"), message,
                                             location, capture_backtrace());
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

    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    utc_offset_seconds = parts.tm_gmtoff;
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    std::array<void*, 4> warm_up{};
    ::backtrace(warm_up.data(), static_cast<int>(warm_up.size()));

    std::set_terminate(on_terminate);

    // An alternate stack lets a stack overflow still reach the handler; threads started
    // through thread_start get one of their own.
    static const thread_start::AlternateSignalStack main_thread_stack;

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK;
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
