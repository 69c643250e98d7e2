#pragma once

#include "core/error.h"

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace logger {

// The line format of every output: "HH:MM:SS [LEVEL] message".
inline constexpr std::string_view line_pattern = "%H:%M:%S [%*] %v";

// The logger of one module target ("corvane::modules::ssh_manager"). Every target writes to
// the same process-wide outputs; the target itself is never printed. Usable before
// init_logger: lines then reach only the sinks installed so far.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Creates `logs` under the base directory, opens the day's file empty, installs the file
// output and then the console output, and logs the first line.
VoidResult init_logger(const std::filesystem::path& base_dir);

// Deletes day files ("corvane_YYYYMMDD.log") dated 8 or more days before today. Silent.
void cleanup_old_logs(const std::filesystem::path& log_dir);

// The day's file name for a local date, "corvane_20261217.log".
std::string day_file_name(std::time_t now);

// Adds an output with the program's line format (used by tests to read what was logged).
void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Flushes every output (before the process ends at once).
void flush();

} // namespace logger
