#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child and collects its standard output and exit status, so that
// process-wide set-up (loggers, hooks) and process ends can be tested in isolation.
struct ChildOutcome {
    int exit_code = -1;  // the status given to exit, or -1 when a signal ended the child
    std::string output;  // standard output and standard error, in the order written
};

// A child still running after `limit` (hung, say on a lock it can never take) is killed and
// reported with exit code -1.
inline ChildOutcome run_in_child(const std::function<int()>& body,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[1]);
        // An exception escaping the body must end the child as it would the program.
        const int code = [&]() noexcept { return body(); }();
        fflush(nullptr);
        _exit(code);
    }
    close(pipe_ends[1]);
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{.fd = pipe_ends[0], .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            break;
        }
        const ssize_t count = read(pipe_ends[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        outcome.output.append(buffer, static_cast<size_t>(count));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    }
    return outcome;
}
