/*
 * Starts a server by running the test bed's start command through the shell and keeps the
 * command's exit status for started(). The pid file written for the instance is what stop() later
 * hands to the stop command, and log() reads the server's log file.
 */
#pragma once

#include "support/temp_dir.h"
#include "support/testbed.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

// A further private OpenSSH server beside the test bed's, with a host key (and optionally a
// configuration) of the test's choice; stopped by its pid.
class SshdInstance {
public:
    SshdInstance(const Testbed& bed, std::uint16_t port, const std::string& host_key,
                 const std::filesystem::path& folder, const std::string& name,
                 std::string config = {})
        : stop_(bed["STOP_PID"]), pid_file_(folder / (name + ".pid")),
          log_file_(folder / (name + ".log")) {
        // An empty config selects the test bed's own SSHD_CONFIG.
        if (config.empty()) {
            config = bed["SSHD_CONFIG"];
        }
        const std::string command =
            fmt::format("'{}' '{}' {} '{}' '{}' -h '{}'", bed["RUN_SSHD"], config, port,
                        log_file_.string(), pid_file_.string(), host_key);
        // Only status 0 counts as started; a shell that cannot run the command also gives
        // non-zero.
        started_ = std::system(command.c_str()) == 0;
    }
    ~SshdInstance() { stop(); }
    SshdInstance(const SshdInstance&) = delete;
    SshdInstance& operator=(const SshdInstance&) = delete;

    // The destructor calls this again, so stopping early runs the stop command twice on one pid
    // file.
    void stop() { std::system(fmt::format("'{}' '{}'", stop_, pid_file_.string()).c_str()); }
    bool started() const { return started_; }
    std::string log() const { return read_file(log_file_); }

private:
    std::string stop_;
    std::filesystem::path pid_file_;
    std::filesystem::path log_file_;
    bool started_ = false;
};
