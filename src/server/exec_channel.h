#pragma once

#include "core/error.h"
#include "server/channel_bound.h"
#include "server/ssh_session.h"

#include <string>
#include <string_view>

#include <libssh2.h>

// A session channel running one command through the server's shell; freed on destruction
// (freeing may have a close message to send, so it gets a short limit of its own). The
// command ends with the channel (channel_bound.h): freeing it ends whatever still runs.
class ExecChannel {
public:
    // Opens the channel and starts the command, which reads `input` from the channel. Errors:
    // "创建通道失败: {}", "执行命令失败: {}".
    static Result<ExecChannel> start(SshSession& session, std::string_view command,
                                     SshSession::Clock::time_point deadline,
                                     channel_bound::CommandInput input = {});

    ExecChannel(ExecChannel&& other) noexcept;
    ExecChannel& operator=(ExecChannel&&) = delete;
    ExecChannel(const ExecChannel&) = delete;
    ExecChannel& operator=(const ExecChannel&) = delete;
    ~ExecChannel();

    LIBSSH2_CHANNEL* get() const { return channel_; }
    // Frees the channel now, which ends its command; get() is null afterwards.
    void end();

    // The reason of a failed wait: the command's time limit once the deadline has passed,
    // else the error's own text.
    static std::string failure_text(const SshSession& session,
                                    SshSession::Clock::time_point deadline, const AppError& error);

private:
    ExecChannel(SshSession& session, LIBSSH2_CHANNEL* channel)
        : session_(&session), channel_(channel) {}

    SshSession* session_;
    LIBSSH2_CHANNEL* channel_;
};
