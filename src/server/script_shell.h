#pragma once

#include "core/error.h"
#include "server/exec_channel.h"
#include "server/ssh_manager.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A POSIX shell on the server (`sh -s` on one exec channel) that runs scripts one after
// another: a sequence of short remote steps then costs one channel and one shell start, not
// one of each per step. Scripts are sent as they come and answered in order; an answer can
// be taken without waiting, so the session can go on with other work (SFTP writes)
// meanwhile. A script runs in the shell itself, with standard input from /dev/null: it must
// not `exit` (a function can `return`) nor leave the shell in a state later scripts do not
// expect; what it defines stays defined. Used by one thread at a time, like its session.
class ScriptShell {
public:
    static Result<ScriptShell> start(SshSession& session);

    ScriptShell(ScriptShell&&) noexcept = default;
    ScriptShell& operator=(ScriptShell&&) = delete;
    ScriptShell(const ScriptShell&) = delete;
    ScriptShell& operator=(const ScriptShell&) = delete;
    ~ScriptShell() = default; // freeing the channel hangs up the shell and a script it runs

    // Sends a script; its output and the status of its last command come back in order.
    VoidResult send(std::string_view script);
    // The answer to the oldest unanswered script if it is complete; nothing while it runs.
    Result<std::optional<CommandOutput>> poll();
    // The answer to the oldest unanswered script, waited for within the command time limit.
    Result<CommandOutput> wait();
    // send and wait.
    Result<CommandOutput> run(std::string_view script);
    // Scripts sent and not answered yet.
    std::size_t pending() const { return pending_; }
    // The shell or its channel failed: no further script can run on it.
    bool lost() const { return broken_.has_value(); }

private:
    ScriptShell(SshSession& session, ExecChannel channel, std::string marker)
        : session_(&session), channel_(std::move(channel)), marker_(std::move(marker)) {}

    VoidResult read_arrived(SshSession::Clock::time_point deadline);
    std::optional<Result<CommandOutput>> take();
    AppError broken(AppError error);

    SshSession* session_;
    ExecChannel channel_;
    std::string marker_; // ends each answer; drawn at random, so no output can forge it
    std::string out_;
    std::string err_;
    std::size_t pending_ = 0;
    std::optional<AppError> broken_; // once the shell is lost, every later call fails so
};
