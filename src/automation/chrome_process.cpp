/*
 * Runs a browser as a child process in its own group, keeps the tail of its standard error and
 * ends the whole group on release. start forks and execs, then gives the pipe's read end to a
 * thread running drain, which fills lines_ and partial_ under mutex_ for last_error_lines to read.
 * exit_status looks at the child without reaping it, kill_group kills and reaps, and reaped_ keeps
 * later calls away from an id that may since belong to another process. The mutex does not cover
 * pid_, exit_text_ and reaped_, so callers must not use those methods from several threads at
 * once.
 */
#include "automation/chrome_process.h"
#include "core/thread_start.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devtools {
namespace {

constexpr std::size_t kept_lines = 20;

// Takes the packed status word of waitpid; exit_status builds the same texts from waitid, whose
// si_status is already unpacked.
std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "退出码 " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "信号 " + std::to_string(WTERMSIG(status));
    }
    return "状态 " + std::to_string(status);
}

bool is_executable(const std::filesystem::path& path) {
    // access() with X_OK also succeeds for a folder that may be entered, so folders are ruled out
    // separately.
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 &&
           !std::filesystem::is_directory(path);
}

} // namespace

std::filesystem::path find_browser_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) {
        return {};
    }
    const std::string_view folders(path);
    // Names form the outer loop, so chromium in the last folder of PATH wins over google-chrome in
    // the first.
    for (const char* name :
         {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome", "chrome"}) {
        std::size_t start = 0;
        // The <= admits an empty last entry; end + 1 then ends the loop. For "/a:/b" end is 2,
        // then 5 (no further colon, cut to the size), and start becomes 6. Empty entries are
        // skipped.
        while (start <= folders.size()) {
            const auto end = std::min(folders.find(':', start), folders.size());
            const std::filesystem::path folder(folders.substr(start, end - start));
            if (!folder.empty() && is_executable(folder / name)) {
                return folder / name;
            }
            start = end + 1;
        }
    }
    return {};
}

std::expected<std::unique_ptr<ChromeProcess>, std::string>
ChromeProcess::start(const std::filesystem::path& executable,
                     const std::vector<std::string>& arguments) {
    if (!is_executable(executable)) {
        return std::unexpected("无法执行 " + executable.string());
    }
    // Everything the child needs is prepared before fork: it may call only what is safe
    // between fork and exec.
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow or change after this loop.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Close-on-exec keeps these descriptors out of programs that other threads may start
    // meanwhile. The copies dup2 makes as 0, 1 and 2 do not carry the flag, so they survive the
    // exec.
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0) {
        return std::unexpected(std::string("无法打开 /dev/null"));
    }
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        ::close(null_device);
        return std::unexpected(std::string("无法创建管道"));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(null_device);
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        return std::unexpected(std::string("无法创建进程"));
    }
    // When execv fails the child leaves with 127 through _exit, without running the parent's exit
    // handlers or flushing its copied buffers. start still returns success then; the failure shows
    // later as "退出码 127" in exit_status.
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(null_device, STDIN_FILENO);
        ::dup2(null_device, STDOUT_FILENO);
        ::dup2(error_pipe[1], STDERR_FILENO);
        // The browser inherits no other descriptor of ours.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        // A signal mask survives exec, so one blocked in the calling thread would otherwise stay
        // blocked in the browser.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Set from both sides, so the group exists whichever runs first.
    ::setpgid(child, child);
    ::close(null_device);
    ::close(error_pipe[1]);
    // The parent's write end is closed by now; left open, it would keep drain from ever reading
    // end of file.
    std::unique_ptr<ChromeProcess> process(new ChromeProcess());
    process->pid_ = child;
    process->error_pipe_ = error_pipe[0];
    // Started last because drain reads error_pipe_ without the lock. The raw pointer stays valid
    // since the destructor joins the thread.
    process->drainer_ = thread_start::start([raw = process.get()] { raw->drain(); });
    return process;
}

ChromeProcess::~ChromeProcess() {
    kill_group();
    {
        std::lock_guard lock(mutex_);
        // End of file alone is not enough to stop the thread: a descendant that moved to another
        // group may still hold the pipe open.
        stop_draining_ = true;
    }
    if (drainer_.joinable()) {
        drainer_.join();
    }
    if (error_pipe_ >= 0) {
        ::close(error_pipe_);
    }
}

void ChromeProcess::drain() {
    char buffer[4096];
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stop_draining_) {
                return;
            }
        }
        pollfd ready{error_pipe_, POLLIN, 0};
        // The 100 ms limit bounds how long a stop request can go unnoticed while nothing is
        // written.
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            return;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t count = ::read(error_pipe_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return; // every writer has gone
        }
        std::lock_guard lock(mutex_);
        partial_.append(buffer, static_cast<std::size_t>(count));
        std::size_t line_end;
        while ((line_end = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, line_end));
            partial_.erase(0, line_end + 1);
            if (lines_.size() > kept_lines) {
                lines_.pop_front();
            }
        }
        // Bounds memory when no line break comes: the unfinished line is dropped, and what follows
        // starts a new one.
        if (partial_.size() > 64 * 1024) {
            partial_.clear();
        }
    }
}

std::optional<std::string> ChromeProcess::exit_status() {
    if (!exit_text_ && pid_ > 0 && !reaped_) {
        // Looked at without reaping: until we reap it the process id, and with it the
        // group id, cannot pass to another process.
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when the child is still running. info was zeroed, so
        // si_pid equals pid_ only if an exit was really reported.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            exit_text_ = info.si_code == CLD_EXITED ? "退出码 " + std::to_string(info.si_status)
                                                    : "信号 " + std::to_string(info.si_status);
        }
    }
    return exit_text_;
}

bool ChromeProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The status is looked at before the clock, so a limit of zero still checks once.
    while (!exit_status()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void ChromeProcess::kill_group() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    // Our child is not reaped yet, so the group is still its own and nothing else is in it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A text already noted by exit_status stays; a process ended by this very kill gives "信号 9".
    if (!exit_text_) {
        exit_text_ = describe(status);
    }
}

std::string ChromeProcess::last_error_lines() const {
    // Give the drainer a moment to take what a process that just ended wrote last.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) {
        text += (text.empty() ? "" : "\n") + line;
    }
    // A process that dies in mid-line leaves its last words here, without a line break.
    if (!partial_.empty()) {
        text += (text.empty() ? "" : "\n") + partial_;
    }
    return text;
}

} // namespace devtools
