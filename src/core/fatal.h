#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

// A fatal failure: writes the panic record (with a backtrace) to panics.log, stdout and
// stderr, then ends the whole process at once with a non-zero status.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current());

namespace panic_log {

inline constexpr int exit_status = 101;

// Fixes the path of panics.log (creating the folder) and routes uncaught exceptions,
// std::terminate and fatal signals to the panic record.
void install(const std::filesystem::path& log_dir);

// "[time] PANIC: message\n位置: location\n堆栈:\nbacktrace\n"
std::string format_record(std::string_view local_time, std::string_view message,
                          std::string_view location, std::string_view backtrace);

// Appends the record to panics.log and prints it to stdout and stderr.
void write_panic_log(std::string_view message, std::string_view location);

} // namespace panic_log
