#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace devtools {

// A browser process that we started: its own process group, no descriptor of ours but a
// pipe for its standard error, which a thread keeps drained (the last lines are kept).
class ChromeProcess {
public:
    static std::expected<std::unique_ptr<ChromeProcess>, std::string>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

    // Ends the whole group at once and reaps the process.
    ~ChromeProcess();
    ChromeProcess(const ChromeProcess&) = delete;
    ChromeProcess& operator=(const ChromeProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status text ("退出码 1", "信号 9") once the process has ended.
    std::optional<std::string> exit_status();

    // Waits up to `limit` for the process to end by itself.
    bool wait_exit(std::chrono::milliseconds limit);

    // SIGKILL to the process group; reaps the process.
    void kill_group();

    // The last lines written to standard error, joined by line breaks.
    std::string last_error_lines() const;

private:
    ChromeProcess() = default;
    void drain();

    pid_t pid_ = -1;
    int error_pipe_ = -1;
    std::optional<std::string> exit_text_;
    bool reaped_ = false;
    std::thread drainer_;
    bool stop_draining_ = false;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partial_;
};

// The first of the usual browser names found on PATH; empty when none is.
std::filesystem::path find_browser_on_path();

} // namespace devtools
