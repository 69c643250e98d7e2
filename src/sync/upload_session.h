#pragma once

#include "core/error.h"
#include "server/script_shell.h"
#include "server/ssh_session.h"
#include "sync/sftp_channel.h"
#include "sync/upload_fault.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sftp_uploader {

// One SSH session of an upload run: its SFTP channel and its remote shell, each started on
// first need, and the buffer its files go out through. Used by one thread at a time.
class UploadSession {
public:
    explicit UploadSession(SshSession& ssh) : ssh_(ssh) {}

    SshSession& ssh() { return ssh_; }
    bool connection_lost() const { return ssh_.connection_lost(); }

    // Opens the SFTP channel unless it is open already.
    Step<void> open_channel();
    bool channel_open() const { return sftp_.has_value(); }
    // The channel; only once open_channel succeeded.
    SftpChannel& sftp() { return *sftp_; }

    // Runs a script on the session's shell and waits for its answer.
    Result<CommandOutput> run_script(std::string_view script);
    // Sends a script without waiting; its answer comes from wait_script or poll_script.
    VoidResult send_script(std::string_view script);
    // The answer to the oldest script sent, waited for.
    Result<CommandOutput> wait_script();
    // The answer to the oldest script sent if it is in; nothing while it runs.
    Result<std::optional<CommandOutput>> poll_script();

    // The buffer for one piece of a file on its way, sized for the session's round trip.
    std::string& piece_buffer();
    // How long the server took to answer an open: the quickest is the round trip, roughly.
    void note_answer_time(std::chrono::duration<double> took);

private:
    // The session's shell, started on first need and again after it was lost.
    Result<ScriptShell*> script_shell();

    SshSession& ssh_;
    std::optional<SftpChannel> sftp_;
    std::optional<ScriptShell> shell_; // runs the session's remote steps one after another
    std::string piece_;
    std::optional<std::chrono::duration<double>> round_trip_;
};

} // namespace sftp_uploader
