/*
 * Runs scripts through one long-lived `sh -s` and tells their answers apart by a marker that the
 * shell prints after each script. send writes a script and counts it; poll has read_arrived fill
 * out_ and err_, then take cuts the oldest complete answer from their front; wait repeats poll
 * until there is one. When a write, a read or a wait fails, broken stores the error, and later
 * calls of send and poll return it.
 */
#include "server/script_shell.h"

#include "core/logger.h"
#include "core/text_checks.h"

#include <charconv>
#include <random>

#include <fmt/format.h>

namespace {

using Clock = SshSession::Clock;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::ssh_manager");
}

// Both numbers are padded to 16 hex digits, so a marker has 44 characters, none of them special to
// the shell: send puts it into the printf commands unquoted.
std::string random_marker() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format("velmora-end-{:016x}{:016x}", random(), random());
}

} // namespace

// The result keeps a pointer to `session`, which must outlive it.
Result<ScriptShell> ScriptShell::start(SshSession& session) {
    log()->info("执行远程命令: sh -s");
    auto channel = ExecChannel::start(session, "sh -s", Clock::now() + session.limits().command,
                                      channel_bound::CommandInput{.stream = true});
    if (!channel) {
        return fail(channel.error());
    }
    return ScriptShell(session, std::move(*channel), random_marker());
}

AppError ScriptShell::broken(AppError error) {
    broken_ = error;
    return error;
}

// The braces run the script in the shell itself, and /dev/null keeps its commands from reading
// later scripts off the shell's own input. The line break before the closing brace lets a script
// end in a comment. Each printf starts with a line break, so the marker begins a line even after
// output without one: `printf hi; false` answers "hi\nM 1\n" for a marker M.
VoidResult ScriptShell::send(std::string_view script) {
    if (broken_) {
        return fail(*broken_);
    }
    // The answer ends with the marker and the status on standard output and the marker
    // alone on standard error, each on a line of its own.
    const std::string text = fmt::format(
        "{{\n{}\n}} </dev/null\nprintf '\\n%s %d\\n' {} \"$?\"\nprintf '\\n%s\\n' {} >&2\n", script,
        marker_, marker_);
    const auto deadline = Clock::now() + session_->limits().command;
    size_t sent = 0;
    while (sent < text.size()) {
        auto count = session_->retry(
            [&] {
                // `sent` moves only after a successful write, so a repeated attempt passes the
                // same bytes, as libssh2 requires after EAGAIN. The cap of 32768 keeps the count
                // within an int.
                return static_cast<int>(
                    libssh2_channel_write(channel_.get(), text.data() + sent,
                                          std::min<size_t>(text.size() - sent, 32768)));
            },
            deadline);
        if (!count || *count < 0) {
            const std::string reason =
                count ? session_->last_error()
                      : ExecChannel::failure_text(*session_, deadline, count.error());
            // The shell may already hold part of this script and would read the next one as its
            // continuation, so it is given up.
            return fail(broken(AppError::ssh(fmt::format("写入远程命令失败: {}", reason))));
        }
        sent += static_cast<size_t>(*count);
    }
    ++pending_;
    return {};
}

// Reads what has arrived on both streams without waiting for more, each stream up to the
// output limit: answers taken from it make room for more. A read that has a window
// adjustment of its own to send is repeated until it is sent: no other call may send before
// it.
VoidResult ScriptShell::read_arrived(Clock::time_point deadline) {
    char buffer[32768];
    // Both streams share the channel's receive window, so standard error left unread could hold up
    // standard output.
    for (const int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
        std::string& into = stream == 0 ? out_ : err_;
        while (into.size() < ssh_manager::command_output_limit) {
            const size_t room = ssh_manager::command_output_limit - into.size();
            const ssize_t count = libssh2_channel_read_ex(channel_.get(), stream, buffer,
                                                          std::min(sizeof buffer, room));
            if (count > 0) {
                into.append(buffer, static_cast<size_t>(count));
                continue;
            }
            if (count == LIBSSH2_ERROR_EAGAIN &&
                (libssh2_session_block_directions(session_->native()) &
                 LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
                if (auto waited = session_->wait(deadline); !waited) {
                    return fail(broken(AppError::ssh(fmt::format(
                        "读取标准输出失败: {}",
                        ExecChannel::failure_text(*session_, deadline, waited.error())))));
                }
                continue;
            }
            if (count < 0 && count != LIBSSH2_ERROR_EAGAIN) {
                return fail(broken(
                    AppError::ssh(fmt::format("读取标准输出失败: {}", session_->last_error()))));
            }
            break;
        }
    }
    return {};
}

// The oldest answer once both of its streams are complete.
std::optional<Result<CommandOutput>> ScriptShell::take() {
    const std::string out_end = "\n" + marker_ + " ";
    const std::string err_end = "\n" + marker_ + "\n";
    // With a marker M, "hi\n\nM 0\nnext" in out_ gives out_at 3, the output "hi\n" and status 0,
    // and leaves "next". Until both ends are found the buffers stay untouched for a later poll.
    const size_t out_at = out_.find(out_end);
    const size_t err_at = err_.find(err_end);
    if (out_at == std::string::npos || err_at == std::string::npos) {
        return std::nullopt;
    }
    const size_t status_at = out_at + out_end.size();
    const size_t line_end = out_.find('\n', status_at);
    // The status may have arrived in part: "12" of "127" must not be read as the number before its
    // line feed is there.
    if (line_end == std::string::npos) {
        return std::nullopt;
    }
    int status = -1;
    std::from_chars(out_.data() + status_at, out_.data() + line_end, status);
    std::string out = out_.substr(0, out_at);
    std::string err = err_.substr(0, err_at);
    out_.erase(0, line_end + 1);
    err_.erase(0, err_at + err_end.size());
    --pending_;
    return ssh_manager::command_output(std::move(out), std::move(err), status);
}

Result<std::optional<CommandOutput>> ScriptShell::poll() {
    if (broken_) {
        return fail(*broken_);
    }
    if (pending_ == 0) {
        return std::optional<CommandOutput>();
    }
    if (auto read = read_arrived(Clock::now() + session_->limits().command); !read) {
        return fail(read.error());
    }
    // This comes before the checks below, so an answer that arrived complete is still handed out
    // when the shell has ended since. An error inside the answer does not mark the shell as lost.
    if (auto answer = take()) {
        if (!*answer) {
            return fail(answer->error());
        }
        return std::optional<CommandOutput>(std::move(**answer));
    }
    // A stream full to the limit without the end of the oldest answer: that answer alone is
    // too large. The shell goes with its channel, which ends the script.
    if (out_.size() >= ssh_manager::command_output_limit ||
        err_.size() >= ssh_manager::command_output_limit) {
        out_.clear();
        err_.clear();
        channel_.end();
        return fail(broken(ssh_manager::output_too_large(ssh_manager::command_output_limit)));
    }
    // The shell ended before its answer did, for instance through an `exit` in the script.
    if (libssh2_channel_eof(channel_.get()) != 0) {
        return fail(broken(AppError::ssh(fmt::format(
            "远程命令意外结束: {}", text_checks::trimmed(err_.empty() ? out_ : err_)))));
    }
    return std::optional<CommandOutput>();
}

Result<CommandOutput> ScriptShell::wait() {
    const auto deadline = Clock::now() + session_->limits().command;
    while (true) {
        auto answer = poll();
        if (!answer) {
            return fail(answer.error());
        }
        if (*answer) {
            return std::move(**answer);
        }
        // poll has nothing to give here, and waiting on would run to the deadline and mark a
        // working shell as lost.
        if (pending_ == 0) {
            return fail(AppError::ssh("没有等待回答的远程命令"));
        }
        // A script that overran the deadline may still answer later, and that answer would be
        // taken for the next script's, so the shell is given up.
        if (auto waited = session_->wait(deadline); !waited) {
            return fail(broken(AppError::ssh(
                fmt::format("读取标准输出失败: {}",
                            ExecChannel::failure_text(*session_, deadline, waited.error())))));
        }
    }
}

// wait returns the oldest outstanding answer, so this is the answer to `script` only when nothing
// was pending before the call.
Result<CommandOutput> ScriptShell::run(std::string_view script) {
    if (auto sent = send(script); !sent) {
        return fail(sent.error());
    }
    return wait();
}
