/*
 * Opens an SSH channel, starts one command on it in the wrapper from channel_bound, and owns the
 * channel until it is freed. Opening and starting share the caller's deadline, while freeing has a
 * limit of its own. The session is only pointed to, so it has to outlive the channel.
 */
#include "server/exec_channel.h"

#include <utility>

#include <fmt/format.h>

namespace {

constexpr unsigned receive_window = 2 * 1024 * 1024;
constexpr unsigned max_packet = 32 * 1024;

} // namespace

Result<ExecChannel> ExecChannel::start(SshSession& session, std::string_view command,
                                       SshSession::Clock::time_point deadline,
                                       channel_bound::CommandInput input) {
    LIBSSH2_SESSION* raw = session.native();
    auto opened = session.retry_open<LIBSSH2_CHANNEL>(
        [&] {
            return libssh2_channel_open_ex(raw, "session", sizeof "session" - 1, receive_window,
                                           max_packet, nullptr, 0);
        },
        deadline);
    if (!opened) {
        return fail(AppError::ssh(
            fmt::format("创建通道失败: {}", failure_text(session, deadline, opened.error()))));
    }
    // Ownership is taken before the command starts, so the early return below also frees the
    // channel.
    ExecChannel channel(session, *opened);
    const std::string line = channel_bound::command_line(command, input);
    auto started = session.retry(
        [&] {
            return libssh2_channel_process_startup(*opened, "exec", sizeof "exec" - 1, line.data(),
                                                   static_cast<unsigned>(line.size()));
        },
        deadline);
    // Two failures meet here: a wait that gave no result, and a libssh2 code other than 0. The
    // text is fetched before the return frees the channel, since that makes further libssh2 calls.
    if (!started || *started != 0) {
        const std::string text =
            started ? session.last_error() : failure_text(session, deadline, started.error());
        return fail(AppError::ssh(fmt::format("执行命令失败: {}", text)));
    }
    return channel;
}

// The source is left with null, so its destructor frees nothing.
ExecChannel::ExecChannel(ExecChannel&& other) noexcept
    : session_(other.session_), channel_(std::exchange(other.channel_, nullptr)) {}

ExecChannel::~ExecChannel() {
    end();
}

void ExecChannel::end() {
    if (channel_ != nullptr) {
        // A fresh limit, because the command's own deadline may have passed already.
        const auto deadline = SshSession::Clock::now() + std::chrono::seconds(1);
        (void)session_->retry([this] { return libssh2_channel_free(channel_); }, deadline);
        // Cleared even when the free failed or ran out of time, so it is not tried twice.
        channel_ = nullptr;
    }
}

std::string ExecChannel::failure_text(const SshSession& session,
                                      SshSession::Clock::time_point deadline,
                                      const AppError& error) {
    // The clock decides, not the kind of error. A limit with a count of 1500 is shown as 1.5
    // seconds.
    if (SshSession::Clock::now() >= deadline) {
        return fmt::format("远程命令超过 {:g} 秒仍未结束",
                           static_cast<double>(session.limits().command.count()) / 1000);
    }
    return error.message();
}
