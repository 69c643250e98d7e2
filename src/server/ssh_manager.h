#pragma once

#include "core/error.h"
#include "server/known_hosts.h"
#include "server/server_info.h"
#include "server/ssh_config.h"
#include "server/ssh_session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The result of one remote command. A non-zero exit code is data, not an error.
struct CommandOutput {
    std::string stdout;
    std::string stderr;
    std::int32_t exit_code = 0; // as the server reported it; -1 when a signal ended it

    friend bool operator==(const CommandOutput&, const CommandOutput&) = default;
};

// The program's one SSH manager, shared between the UI thread and workers. It keeps no
// connection open: connect logs in once, detects the server and records it; every later
// operation opens its own session from the stored settings. Each cell has its own lock,
// taken alone and never across network work.
class SshManager {
public:
    // known_hosts_folder: where the remembered host keys live (the program's config/).
    SshManager(SshConfig config, std::filesystem::path known_hosts_folder,
               SessionLimits limits = {});

    Result<SshConfig> get_config() const;
    // Replaces the settings whole; the connected flag and the server info stay.
    VoidResult set_config(SshConfig config);
    bool is_connected() const;
    // Clears the connected flag; the stored server info stays.
    void disconnect();
    // A copy of the server info of the last successful connect.
    std::optional<ServerInfo> server_info() const;

    // Told after every successful connect and every disconnect, on the thread that made it
    // and with no lock held, so that everything showing the connection can follow it.
    void set_connection_listener(std::function<void()> listener);

    // Logs in, detects the server, stores what it found and marks the manager connected.
    // A failure changes nothing.
    Result<ServerInfo> connect();
    // A fresh authenticated session from a copy of the stored settings; the caller owns it.
    Result<SshSession> open_session() const;

    // The same with settings the caller copied once, so that every session of one action
    // reaches the same server even when the stored settings change meanwhile.
    Result<ServerInfo> connect(const SshConfig& config);
    Result<SshSession> open_session(const SshConfig& config) const;

    // The program is closing: every session of this manager, on whatever thread, ends its
    // remote command at its next wait (within a tenth of a second) and closes its channel,
    // and no session opens any more. Callable from any thread, once or more.
    void end_sessions();

private:
    void notify_listener() const;

    mutable std::mutex server_info_mutex_;
    std::optional<ServerInfo> server_info_;
    mutable std::mutex config_mutex_;
    SshConfig config_;
    mutable std::mutex connected_mutex_;
    bool connected_ = false;
    mutable std::mutex listener_mutex_;
    std::function<void()> listener_;
    std::shared_ptr<KnownHosts> known_hosts_; // has its own lock
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    SessionLimits limits_; // carries ended_ to every session
};

namespace ssh_manager {

// The most a command may print, standard output and standard error together: several
// times the largest answer a command of the program reads (a web server's configuration,
// a firewall's rule list, a page of log lines). A server that prints more has the command
// ended and the call fails with output_too_large.
inline constexpr std::size_t command_output_limit = std::size_t{8} << 20;

// "服务器输出过大（超过 {} MiB），已中止" for a limit in bytes.
AppError output_too_large(std::size_t limit);

// Runs one command line through the server's shell, reading standard output and standard
// error together so that neither can stall the other.
Result<CommandOutput> exec_command(SshSession& session, std::string_view command);

// The same with `input` fed to the command's standard input (closed after it), and a limit
// of its own for the output where the answer is known to be larger (a site's listing).
Result<CommandOutput> exec_command(SshSession& session, std::string_view command,
                                   std::string_view input,
                                   std::size_t output_limit = command_output_limit);

// A finished command's output: standard output must be UTF-8 text, standard error that is
// not is left out.
Result<CommandOutput> command_output(std::string out, std::string err, int exit_code);

// Writes the bytes to the remote path (through the command's standard input, so of any
// size); a failed write (exit status, short write) is an error.
VoidResult write_remote_file(SshSession& session, std::string_view remote_path,
                             std::string_view content);

// Writes the content beside the live file ("{config_path}.tmp"), tests it with the engine
// binary, moves it into place and reloads the engine; test and apply failures are
// AppError::Nginx. The live file changes only after a passed test.
VoidResult test_and_apply_config(SshSession& session, std::string_view engine_bin,
                                 std::string_view config_path, std::string_view content);

} // namespace ssh_manager
