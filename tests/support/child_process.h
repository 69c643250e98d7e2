#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child and collects its standard output and exit status, so that
// process-wide set-up (loggers, hooks) and process ends can be tested in isolation.
struct ChildOutcome {
    int exit_code = -1;  // the status given to exit, or -1 when a signal ended the child
    std::string output;  // standard output and standard error, in the order written
};

inline ChildOutcome run_in_child(const std::function<int()>& body) {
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
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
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
