#include "sync/upload_session.h"

#include <algorithm>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// A file goes out in pieces, each handed to libssh2 whole (it pipelines the piece's requests;
// see SftpChannel), so a piece is at most what is in flight. A piece of about one round trip
// at this rate keeps a distant server's link busy, while a near server is not sent more
// than it takes in at once: data waiting in sshd's buffers costs it copies and reallocations
// (with 1 MiB pieces on loopback, twice the server's CPU time of 128 KiB ones).
constexpr double piece_rate = 128 << 20; // bytes per second
constexpr size_t smallest_piece = 128 << 10;
constexpr size_t largest_piece = 1 << 20;

} // namespace

Step<void> UploadSession::open_channel() {
    if (sftp_) {
        return {};
    }
    auto opened = SftpChannel::open(ssh_);
    if (!opened) {
        return fault(session_cause(*this), AppError::sftp(fmt::format("SFTP 通道打开失败: {}",
                                                                      opened.error().message())));
    }
    sftp_.emplace(std::move(*opened));
    return {};
}

Result<ScriptShell*> UploadSession::script_shell() {
    if (shell_ && shell_->lost()) {
        shell_.reset();
    }
    if (!shell_) {
        auto started = ScriptShell::start(ssh_);
        if (!started) {
            return fail(started.error());
        }
        shell_.emplace(std::move(*started));
    }
    return &*shell_;
}

Result<CommandOutput> UploadSession::run_script(std::string_view script) {
    auto remote = script_shell();
    if (!remote) {
        return fail(remote.error());
    }
    return (*remote)->run(script);
}

VoidResult UploadSession::send_script(std::string_view script) {
    auto remote = script_shell();
    if (!remote) {
        return fail(remote.error());
    }
    return (*remote)->send(script);
}

Result<CommandOutput> UploadSession::wait_script() {
    return shell_->wait();
}

Result<std::optional<CommandOutput>> UploadSession::poll_script() {
    return shell_->poll();
}

std::string& UploadSession::piece_buffer() {
    const double wanted = round_trip_ ? round_trip_->count() * piece_rate : largest_piece;
    piece_.resize(std::clamp(static_cast<size_t>(wanted), smallest_piece, largest_piece));
    return piece_;
}

void UploadSession::note_answer_time(std::chrono::duration<double> took) {
    round_trip_ = round_trip_ ? std::min(*round_trip_, took) : took;
}

} // namespace sftp_uploader
