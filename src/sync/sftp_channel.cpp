/*
 * Wraps libssh2's SFTP calls so that each request has a deadline and returns a result instead of a
 * raw code. Most requests pass through one shared helper that repeats them through the session and
 * turns negative codes into error texts. Handles are opened separately, since libssh2 reports
 * those failures with a null pointer. Channels and files own their libssh2 handles and close them
 * on destruction, so a file must be gone before its channel, and a channel before its session.
 */
#include "sync/sftp_channel.h"

#include <utility>

#include <fmt/format.h>

namespace {

using Clock = SshSession::Clock;

// Computed anew for each request, so a long transfer is limited per piece and not as a whole.
Clock::time_point deadline_for(const SshSession& session) {
    return Clock::now() + session.limits().command;
}

std::string status_text(unsigned long status) {
    switch (status) {
    case LIBSSH2_FX_EOF:
        return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
        return "No such file or directory";
    case LIBSSH2_FX_PERMISSION_DENIED:
        return "Permission denied";
    case LIBSSH2_FX_FAILURE:
        return "Failure";
    case LIBSSH2_FX_NO_CONNECTION:
    case LIBSSH2_FX_CONNECTION_LOST:
        return "Connection lost";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return "File already exists";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return "No space left on device";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return "Not a directory";
    default:
        return fmt::format("SFTP status {}", status);
    }
}

// The library's text, with the server's own status where the server answered a request.
std::string error_text(SshSession& session, LIBSSH2_SFTP* sftp) {
    // For this error code the session knows only that the server refused; the actual status is
    // kept in the SFTP handle.
    if (libssh2_session_last_errno(session.native()) == LIBSSH2_ERROR_SFTP_PROTOCOL &&
        sftp != nullptr) {
        return status_text(libssh2_sftp_last_error(sftp));
    }
    return session.last_error();
}

} // namespace

Result<SftpChannel> SftpChannel::open(SshSession& session) {
    auto opened = session.retry_open<LIBSSH2_SFTP>(
        [&] { return libssh2_sftp_init(session.native()); }, deadline_for(session));
    if (!opened) {
        return fail(opened.error());
    }
    return SftpChannel(session, *opened);
}

// The source is left with null, so its destructor shuts nothing down. Files opened earlier still
// refer to the old object, so move a channel only before opening files on it.
SftpChannel::SftpChannel(SftpChannel&& other) noexcept
    : session_(other.session_), sftp_(std::exchange(other.sftp_, nullptr)) {}

SftpChannel::~SftpChannel() {
    if (sftp_ != nullptr) {
        // A short limit keeps a dead connection from holding up the teardown, and a destructor has
        // no way to report the result.
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        (void)session_.retry([this] { return libssh2_sftp_shutdown(sftp_); }, deadline);
    }
}

// Zero means the last error was not a server status, such as a socket error. Read it right after
// the failed request, before another one replaces the error.
unsigned long SftpChannel::last_status() const {
    return libssh2_session_last_errno(session_.native()) == LIBSSH2_ERROR_SFTP_PROTOCOL
               ? libssh2_sftp_last_error(sftp_)
               : 0;
}

// The request may run more than once: libssh2 wants a call that returned EAGAIN repeated with the
// same arguments, so these must outlive the lambda. A failure to get an answer is passed on as it
// is, while a negative answer gets its text here. Other values, such as byte counts, go back to
// the caller.
Result<int> SftpChannel::call(const std::function<int()>& request) {
    auto result = session_.retry(request, deadline_for(session_));
    if (!result) {
        return fail(result.error());
    }
    if (*result < 0) {
        return fail(AppError::sftp(error_text(session_, sftp_)));
    }
    return *result;
}

Result<std::vector<SftpChannel::Item>> SftpChannel::list(std::string_view directory) {
    const std::string path(directory);
    auto opened = session_.retry_open<LIBSSH2_SFTP_HANDLE>(
        [&] {
            return libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), 0,
                                        0, LIBSSH2_SFTP_OPENDIR);
        },
        deadline_for(session_));
    if (!opened) {
        // The server's own status is preferred; otherwise the error from the opening attempt is
        // used.
        return fail(AppError::sftp(libssh2_session_last_errno(session_.native()) ==
                                           LIBSSH2_ERROR_SFTP_PROTOCOL
                                       ? status_text(libssh2_sftp_last_error(sftp_))
                                       : opened.error().message()));
    }
    // Owned from here on, so the early returns below close the folder too.
    File handle(*this, *opened);
    std::vector<Item> items;
    std::string name(4096, '\0');
    while (true) {
        Item item;
        auto count = call([&] {
            return libssh2_sftp_readdir(handle.handle_, name.data(), name.size(), &item.attributes);
        });
        if (!count) {
            return fail(count.error());
        }
        if (*count == 0) {
            break;
        }
        // The buffer is reused, so only the counted bytes belong to this name.
        item.name.assign(name.data(), static_cast<size_t>(*count));
        if (item.name != "." && item.name != "..") {
            items.push_back(std::move(item));
        }
    }
    // Closed explicitly because the destructor would drop the error.
    if (auto closed = handle.close(); !closed) {
        return fail(closed.error());
    }
    return items;
}

Result<std::string> SftpChannel::realpath(std::string_view path) {
    const std::string text(path);
    std::string target(4096, '\0');
    auto length = call([&] {
        return libssh2_sftp_symlink_ex(sftp_, text.data(), static_cast<unsigned>(text.size()),
                                       target.data(), static_cast<unsigned>(target.size()),
                                       LIBSSH2_SFTP_REALPATH);
    });
    if (!length) {
        return fail(length.error());
    }
    // For "/home/www" the length is 9, and the other 4087 bytes of the buffer are cut off.
    target.resize(static_cast<size_t>(*length));
    return target;
}

Result<LIBSSH2_SFTP_ATTRIBUTES> SftpChannel::stat(std::string_view path, bool follow_links) {
    const std::string text(path);
    // Zeroed first, so a field the server leaves out reads as 0.
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    auto done = call([&] {
        // LSTAT describes a link itself, STAT the file it points to.
        return libssh2_sftp_stat_ex(sftp_, text.data(), static_cast<unsigned>(text.size()),
                                    follow_links ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT,
                                    &attributes);
    });
    if (!done) {
        return fail(done.error());
    }
    return attributes;
}

VoidResult SftpChannel::unlink(std::string_view path) {
    const std::string text(path);
    auto done = call([&] {
        return libssh2_sftp_unlink_ex(sftp_, text.data(), static_cast<unsigned>(text.size()));
    });
    if (!done) {
        return fail(done.error());
    }
    return {};
}

VoidResult SftpChannel::make_folder(std::string_view path, long mode) {
    const std::string text(path);
    auto done = call([&] {
        return libssh2_sftp_mkdir_ex(sftp_, text.data(), static_cast<unsigned>(text.size()), mode);
    });
    if (!done) {
        return fail(done.error());
    }
    return {};
}

VoidResult SftpChannel::set_permissions(std::string_view path, unsigned long permissions) {
    const std::string text(path);
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    // Only the flagged field is applied; size, owner and times stay as they are.
    attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attributes.permissions = permissions;
    auto done = call([&] {
        return libssh2_sftp_stat_ex(sftp_, text.data(), static_cast<unsigned>(text.size()),
                                    LIBSSH2_SFTP_SETSTAT, &attributes);
    });
    if (!done) {
        return fail(done.error());
    }
    return {};
}

VoidResult SftpChannel::rename_new(std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    // No overwrite flag: servers of protocol version 3 (OpenSSH) never replace a file on a
    // rename, and newer ones are told not to.
    auto done = call([&] {
        return libssh2_sftp_rename_ex(sftp_, source.data(), static_cast<unsigned>(source.size()),
                                      target.data(), static_cast<unsigned>(target.size()), 0);
    });
    if (!done) {
        return fail(done.error());
    }
    return {};
}

// A failed query counts as not full. It can also replace the last error, so a caller that needs
// last_status must read it first.
bool SftpChannel::nearly_full(std::string_view path) {
    const std::string text(path);
    LIBSSH2_SFTP_STATVFS status{};
    auto done =
        call([&] { return libssh2_sftp_statvfs(sftp_, text.data(), text.size(), &status); });
    if (!done) {
        return false;
    }
    constexpr std::uint64_t little_room = 1 << 20;
    // With 4096-byte blocks, 255 free blocks (1044480 bytes) are too few and 256 are enough. A
    // file system that reports no total of file slots skips the second test.
    return status.f_bavail * status.f_frsize < little_room ||
           (status.f_files > 0 && status.f_favail == 0);
}

Result<SftpChannel::File> SftpChannel::open_file(std::string_view path, unsigned long flags,
                                                 long mode) {
    const std::string text(path);
    auto opened = session_.retry_open<LIBSSH2_SFTP_HANDLE>(
        [&] {
            // The mode matters only when the flags let the server create the file.
            return libssh2_sftp_open_ex(sftp_, text.data(), static_cast<unsigned>(text.size()),
                                        flags, mode, LIBSSH2_SFTP_OPENFILE);
        },
        deadline_for(session_));
    if (!opened) {
        return fail(AppError::sftp(libssh2_session_last_errno(session_.native()) ==
                                           LIBSSH2_ERROR_SFTP_PROTOCOL
                                       ? status_text(libssh2_sftp_last_error(sftp_))
                                       : opened.error().message()));
    }
    return File(*this, *opened);
}

// Leaves null behind, so the handle is closed by one owner only.
SftpChannel::File::File(File&& other) noexcept
    : channel_(other.channel_), handle_(std::exchange(other.handle_, nullptr)) {}

SftpChannel::File::~File() {
    if (handle_ != nullptr) {
        // As with the channel, closing here is a brief last attempt whose result is dropped.
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        (void)channel_.session_.retry([this] { return libssh2_sftp_close_handle(handle_); },
                                      deadline);
    }
}

// One write may take only part of the data: if 30000 of 100000 bytes are accepted, the next round
// sends the remaining 70000. After an error, the part already sent stays in the remote file.
VoidResult SftpChannel::File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = channel_.call([&] {
            return static_cast<int>(libssh2_sftp_write(handle_, bytes.data(), bytes.size()));
        });
        if (!written) {
            return fail(written.error());
        }
        // Without this check, a write that makes no progress would loop forever.
        if (*written == 0) {
            return fail(AppError::sftp("写入了 0 字节"));
        }
        bytes.remove_prefix(static_cast<size_t>(*written));
    }
    return {};
}

// Returns 0 at the end of the file; a smaller count than the buffer's size is no sign of the end.
Result<std::size_t> SftpChannel::File::read(std::span<char> buffer) {
    auto count = channel_.call(
        [&] { return static_cast<int>(libssh2_sftp_read(handle_, buffer.data(), buffer.size())); });
    if (!count) {
        return fail(count.error());
    }
    return static_cast<std::size_t>(*count);
}

// Sends the close request without waiting for the answer. If the answer is still due, handle_
// stays set and close() must collect it later; otherwise handle_ is null and close() has nothing
// left to do.
VoidResult SftpChannel::File::send_close() {
    SshSession& session = channel_.session_;
    const auto deadline = deadline_for(session);
    while (true) {
        const int result = libssh2_sftp_close_handle(handle_);
        if (result == 0) {
            handle_ = nullptr; // answered at once
            return {};
        }
        if (result != LIBSSH2_ERROR_EAGAIN) {
            // The handle is given up after a final error, so neither close() nor the destructor
            // uses it again.
            handle_ = nullptr;
            return fail(AppError::sftp(error_text(session, channel_.sftp_)));
        }
        // Only a request sent whole may wait for its answer while others go out.
        if ((libssh2_session_block_directions(session.native()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) ==
            0) {
            return {};
        }
        // The request is only partly sent, so wait for the socket and repeat the call. On a
        // timeout the handle is kept, and the destructor tries once more.
        if (auto waited = session.wait(deadline); !waited) {
            return fail(waited.error());
        }
    }
}

VoidResult SftpChannel::File::close() {
    // Taken out first, so the destructor does not close it again even if the call below fails.
    LIBSSH2_SFTP_HANDLE* handle = std::exchange(handle_, nullptr);
    if (handle == nullptr) {
        // An error that send_close returned is not repeated here, so callers must check both
        // results.
        return {}; // closed by send_close already
    }
    auto closed = channel_.call([&] { return libssh2_sftp_close_handle(handle); });
    if (!closed) {
        return fail(closed.error());
    }
    return {};
}
