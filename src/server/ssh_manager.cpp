/*
 * Runs remote commands over SSH sessions, and on top of that uploads files, replaces a web
 * server's configuration and records the outcome of a connect. A command passes through run_logged
 * and run_channel, then exchange_data for its input and output, then exit_status. exec_command
 * turns the raw bytes into checked text, while write_remote_file reads the raw run itself because
 * it must know whether all input was delivered. The manager's settings, server info, connected
 * flag and listener are copied in or out under separate mutexes.
 */
#include "server/ssh_manager.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "server/exec_channel.h"
#include "server/server_detection.h"
#include "server/shell_quote.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

using text_checks::is_valid_utf8;
using text_checks::trimmed;
using Clock = SshSession::Clock;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::ssh_manager");
}

constexpr unsigned max_packet = 32 * 1024;

struct ChannelRun {
    std::string out;
    std::string err;
    int exit_code = 0;
    bool input_complete = true;
};

// A running command's side of the channel: the input still to send, the output read so far.
struct Exchange {
    // A view, not a copy: the caller's bytes must stay alive until the exchange is over.
    std::string_view input;
    std::size_t output_limit = 0;
    std::size_t sent = 0;
    bool input_closed = false;  // the command stopped reading; its status tells why
    bool stderr_broken = false; // standard error is best effort
    ChannelRun run;
};

// Sends as much of the remaining input as the channel takes now; whether anything went. The
// command's input ends after its count of bytes (channel_bound.h), never by an end of input
// from here, which would hang the command up.
bool send_input(LIBSSH2_CHANNEL* channel, Exchange& exchange) {
    if (exchange.input_closed || exchange.sent == exchange.input.size()) {
        return false;
    }
    const auto chunk = std::min<size_t>(exchange.input.size() - exchange.sent, max_packet);
    const ssize_t count =
        libssh2_channel_write(channel, exchange.input.data() + exchange.sent, chunk);
    if (count > 0) {
        // The channel may take less than offered, so the offset moves by what went out. 100000
        // bytes go as three chunks of 32768 and one of 1696 when each is taken whole.
        exchange.sent += static_cast<size_t>(count);
        return true;
    }
    // Any other result stops the sending for good without failing the command. The loop keeps
    // reading, so standard error and the exit status can still give the cause.
    if (count != LIBSSH2_ERROR_EAGAIN) {
        exchange.input_closed = true;
    }
    return false;
}

// Reads what has arrived on one output stream (0 or SSH_EXTENDED_DATA_STDERR); whether
// anything came. Output past the limit fails the command.
Result<bool> read_output(SshSession& session, LIBSSH2_CHANNEL* channel, int stream,
                         Exchange& exchange, std::string& buffer) {
    const ssize_t count = libssh2_channel_read_ex(channel, stream, buffer.data(), buffer.size());
    ChannelRun& run = exchange.run;
    if (count > 0) {
        // Checked before the append, so both buffers together stay within the limit. With the
        // default of 8388608 bytes, exactly that much is accepted and one byte more fails.
        if (run.out.size() + run.err.size() + static_cast<size_t>(count) > exchange.output_limit) {
            return fail(ssh_manager::output_too_large(exchange.output_limit));
        }
        (stream == 0 ? run.out : run.err).append(buffer.data(), static_cast<size_t>(count));
        return true;
    }
    if (count < 0 && count != LIBSSH2_ERROR_EAGAIN) {
        if (stream != 0) {
            exchange.stderr_broken = true;
            return false;
        }
        return fail(AppError::ssh(fmt::format("读取标准输出失败: {}", session.last_error())));
    }
    return false;
}

// Feeds the input and drains both output streams in one loop, so that a command that fills
// one stream while the other is waited on cannot stall, until the command's output ends.
VoidResult exchange_data(SshSession& session, LIBSSH2_CHANNEL* channel, Exchange& exchange,
                         Clock::time_point deadline) {
    std::string buffer(max_packet, '\0');
    while (true) {
        bool progress = send_input(channel, exchange);
        for (const int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
            if (stream != 0 && exchange.stderr_broken) {
                continue;
            }
            auto got = read_output(session, channel, stream, exchange, buffer);
            if (!got) {
                return fail(got.error());
            }
            progress = progress || *got;
        }
        // Asked after the reads. libssh2 reports the end only when no received data is left unread
        // on the channel, so the tail of the output is not lost.
        if (libssh2_channel_eof(channel) != 0) {
            return {};
        }
        // Waits only after a round in which nothing moved. After progress libssh2 may already hold
        // more received data, which a poll on the socket would not show.
        if (!progress) {
            if (auto waited = session.wait(deadline); !waited) {
                const std::string reason =
                    ExecChannel::failure_text(session, deadline, waited.error());
                return fail(AppError::ssh(fmt::format("读取标准输出失败: {}", reason)));
            }
        }
    }
}

// The command's exit status once the server has closed the channel, which it does after the
// command has exited and its status is sent: -1 when a signal ended it.
Result<int> exit_status(SshSession& session, LIBSSH2_CHANNEL* channel, Clock::time_point deadline) {
    auto closed = session.retry([&] { return libssh2_channel_wait_closed(channel); }, deadline);
    // Two failures meet here: no value means the wait gave up, a non-zero value is libssh2's own
    // error code.
    if (!closed || *closed != 0) {
        const std::string text = closed
                                     ? session.last_error()
                                     : ExecChannel::failure_text(session, deadline, closed.error());
        return fail(AppError::ssh(fmt::format("等待命令完成失败: {}", text)));
    }
    char* signal = nullptr;
    // libssh2 leaves the exit status at its initial 0 when a signal ended the command, so the
    // signal has to be asked for first.
    libssh2_channel_get_exit_signal(channel, &signal, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (signal != nullptr) {
        // Ended by a signal: no exit status, and never a success.
        log()->warn("[SSH] 远程命令被信号 SIG{} 终止", signal);
        libssh2_free(session.native(), signal);
        return -1;
    }
    return libssh2_channel_get_exit_status(channel);
}

// One exec request. On every failure the channel is freed on return, which ends the command
// and whatever it started (channel_bound.h).
Result<ChannelRun> run_channel(SshSession& session, std::string_view command,
                               std::string_view input, std::size_t output_limit) {
    // One deadline covers opening the channel, the exchange and the closing, so a slow start
    // leaves less time for the rest.
    const auto deadline = Clock::now() + session.limits().command;
    auto channel =
        ExecChannel::start(session, command, deadline, channel_bound::CommandInput{input.size()});
    if (!channel) {
        return fail(channel.error());
    }
    Exchange exchange;
    exchange.input = input;
    exchange.output_limit = output_limit;
    if (auto exchanged = exchange_data(session, channel->get(), exchange, deadline); !exchanged) {
        return fail(exchanged.error());
    }
    // False when the command stopped reading early, for instance after 60 of 100 bytes.
    // write_remote_file makes that an error; exec_command lets it pass.
    exchange.run.input_complete = exchange.sent == input.size();
    auto status = exit_status(session, channel->get(), deadline);
    if (!status) {
        return fail(status.error());
    }
    exchange.run.exit_code = *status;
    return std::move(exchange.run);
}

// Logs the command line word for word, but nothing of the input and only the length of standard
// output. A value that must stay out of the log therefore has to travel as input.
Result<ChannelRun> run_logged(SshSession& session, std::string_view command, std::string_view input,
                              std::size_t output_limit = ssh_manager::command_output_limit) {
    log()->info("执行远程命令: {}", command);
    auto run = run_channel(session, command, input, output_limit);
    if (run) {
        log()->info("远程命令执行完成 exit_code={} stdout_len={}", run->exit_code, run->out.size());
    }
    return run;
}

std::string joined_output(const CommandOutput& output) {
    return output.stdout + "\n" + output.stderr;
}

} // namespace

SshManager::SshManager(SshConfig config, std::filesystem::path known_hosts_folder,
                       SessionLimits limits)
    : config_(std::move(config)),
      known_hosts_(std::make_shared<KnownHosts>(std::move(known_hosts_folder))), limits_(limits) {
    // Replaces any flag the caller's limits brought. Sessions get copies of limits_ that point to
    // this same flag, which is how end_sessions reaches those already running.
    limits_.ended = ended_;
}

void SshManager::end_sessions() {
    ended_->store(true);
}

Result<SshConfig> SshManager::get_config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

VoidResult SshManager::set_config(SshConfig config) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
    return {};
}

bool SshManager::is_connected() const {
    std::lock_guard lock(connected_mutex_);
    return connected_;
}

void SshManager::disconnect() {
    {
        // The block ends before notify_listener, because a listener that calls is_connected takes
        // this same non-recursive mutex and would otherwise deadlock.
        std::lock_guard lock(connected_mutex_);
        connected_ = false;
    }
    log()->info("SSH 连接已断开");
    notify_listener();
}

void SshManager::set_connection_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void SshManager::notify_listener() const {
    std::function<void()> listener;
    {
        // Copied here and called after the unlock, so a listener may replace itself. One replaced
        // by another thread at this moment can still get a last call.
        std::lock_guard lock(listener_mutex_);
        listener = listener_;
    }
    if (listener) {
        listener();
    }
}

std::optional<ServerInfo> SshManager::server_info() const {
    std::lock_guard lock(server_info_mutex_);
    return server_info_;
}

Result<ServerInfo> SshManager::connect() {
    auto config = get_config();
    if (!config) {
        return fail(config.error());
    }
    return connect(*config);
}

// The session is a local object that serves the detection only; its destructor closes it on every
// return, so a connected manager holds no session.
Result<ServerInfo> SshManager::connect(const SshConfig& config) {
    auto session =
        SshSession::login(config, *known_hosts_, limits_, SshSession::LoginMode::Connect);
    if (!session) {
        return fail(session.error());
    }
    log()->info("SSH 连接成功: {}@{}:{}", config.username, config.host, config.port);
    auto info = server_detection::detect_server(
        [&](const std::string& command) { return ssh_manager::exec_command(*session, command); });
    if (!info) {
        return fail(info.error());
    }
    {
        // Stored before the flag, so a thread that sees is_connected turn true already finds the
        // info of this connect.
        std::lock_guard lock(server_info_mutex_);
        server_info_ = *info;
    }
    {
        std::lock_guard lock(connected_mutex_);
        connected_ = true;
    }
    log()->info("服务器检测完成: OS={}, 引擎={}, 配置={}", info->os_type, info->engine,
                info->config_path);
    notify_listener();
    return info;
}

Result<SshSession> SshManager::open_session() const {
    auto config = get_config();
    if (!config) {
        return fail(config.error());
    }
    return open_session(*config);
}

// limits_ is set in the constructor and not changed afterwards, so it is read here without a lock.
Result<SshSession> SshManager::open_session(const SshConfig& config) const {
    return SshSession::login(config, *known_hosts_, limits_, SshSession::LoginMode::OpenSession);
}

namespace ssh_manager {

Result<CommandOutput> exec_command(SshSession& session, std::string_view command) {
    return exec_command(session, command, {});
}

AppError output_too_large(std::size_t limit) {
    // The g format drops trailing zeros: 8388608 bytes print as 8 and 1572864 as 1.5.
    return AppError::ssh(fmt::format("服务器输出过大（超过 {:g} MiB），已中止",
                                     static_cast<double>(limit) / (1 << 20)));
}

Result<CommandOutput> exec_command(SshSession& session, std::string_view command,
                                   std::string_view input, std::size_t output_limit) {
    auto run = run_logged(session, command, input, output_limit);
    if (!run) {
        return fail(run.error());
    }
    return command_output(std::move(run->out), std::move(run->err), run->exit_code);
}

Result<CommandOutput> command_output(std::string out, std::string err, int exit_code) {
    // The text is checked as a whole and not per read, since a multi-byte character may be split
    // between two reads.
    if (!is_valid_utf8(out)) {
        return fail(AppError::ssh("读取标准输出失败: 输出不是有效的 UTF-8 文本"));
    }
    CommandOutput output;
    output.stdout = std::move(out);
    if (is_valid_utf8(err)) {
        output.stderr = std::move(err);
    }
    output.exit_code = exit_code;
    return output;
}

VoidResult write_remote_file(SshSession& session, std::string_view remote_path,
                             std::string_view content) {
    // The remote shell empties the target before cat has read a byte, so a failure midway leaves a
    // truncated file. Because the path is quoted, a leading ~ is not expanded.
    auto run = run_logged(session, "cat > " + shell::quote(remote_path), content);
    if (!run) {
        return fail(run.error());
    }
    // Looked at before the byte count: a command that failed may have stopped reading too, and its
    // standard error names the cause.
    if (run->exit_code != 0) {
        const std::string reason = is_valid_utf8(run->err) ? trimmed(run->err) : std::string();
        return fail(AppError::ssh(fmt::format("写入远程文件失败 {} (exit code: {}): {}",
                                              remote_path, run->exit_code, reason)));
    }
    if (!run->input_complete) {
        return fail(
            AppError::ssh(fmt::format("写入远程文件失败 {}: 内容未能完整送达", remote_path)));
    }
    return {};
}

VoidResult test_and_apply_config(SshSession& session, std::string_view engine_bin,
                                 std::string_view config_path, std::string_view content) {
    // In the same folder, so the mv below is a rename within one file system: the path shows the
    // old file or the new one, not half of it.
    const std::string temporary = std::string(config_path) + ".tmp";
    if (auto written = write_remote_file(session, temporary, content); !written) {
        return fail(written.error());
    }
    if (engine_bin.empty()) {
        return fail(AppError::nginx("引擎二进制路径为空，无法执行配置测试。请重新检测服务器或"
                                    "手动安装 OpenResty。"));
    }
    // The -c option points the test at the temporary file, and 2>&1 is needed because nginx
    // reports on standard error.
    const std::string test_command =
        fmt::format("{} -t -c {} 2>&1", shell::quote(engine_bin), shell::quote(temporary));
    log()->info("执行配置测试: {}", test_command);
    auto test = exec_command(session, test_command);
    if (!test) {
        return fail(test.error());
    }
    if (test->exit_code != 0) {
        return fail(AppError::nginx(fmt::format("配置文件语法检查失败 (exit code: {}):\n{}",
                                                test->exit_code, joined_output(*test))));
    }
    log()->info("配置文件语法检查通过: {}", temporary);

    auto move = exec_command(
        session, fmt::format("mv {} {} 2>&1", shell::quote(temporary), shell::quote(config_path)));
    if (!move) {
        return fail(move.error());
    }
    if (move->exit_code != 0) {
        return fail(
            AppError::nginx(fmt::format("配置文件替换失败 (exit code: {})，线上配置未改变:\n{}",
                                        move->exit_code, joined_output(*move))));
    }

    // By now the file on disk is replaced, and a failed reload does not bring the old one back, so
    // its message differs from the two before.
    auto reload = exec_command(session, fmt::format("{} -s reload 2>&1", shell::quote(engine_bin)));
    if (!reload) {
        return fail(reload.error());
    }
    if (reload->exit_code != 0) {
        return fail(AppError::nginx(fmt::format(
            "新配置已写入 {} 并已生效于磁盘，但重新加载失败 (exit code: {})，服务器仍按旧配置"
            "运行，下次重新加载或重启时才会使用新配置:\n{}",
            config_path, reload->exit_code, joined_output(*reload))));
    }
    return {};
}

} // namespace ssh_manager
