#pragma once

#include "core/error.h"
#include "server/ssh_session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libssh2_sftp.h>

// An SFTP channel on one session. Every call goes through the session's retry with the
// session's limits, so a silent server ends the call with an error instead of hanging.
// Errors carry the library's text; callers wrap them into their own message.
class SftpChannel {
public:
    // Opens the channel; the error is the library's text.
    static Result<SftpChannel> open(SshSession& session);

    SftpChannel(SftpChannel&& other) noexcept;
    SftpChannel& operator=(SftpChannel&&) = delete;
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;
    ~SftpChannel();

    // One item of a directory listing.
    struct Item {
        std::string name;
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
    };

    // Every item of the directory but "." and "..", read to the end and closed again.
    Result<std::vector<Item>> list(std::string_view directory);

    // The server's canonical absolute form of the path.
    Result<std::string> realpath(std::string_view path);

    // Attributes of the path itself (links not followed) or of what it points to.
    Result<LIBSSH2_SFTP_ATTRIBUTES> stat(std::string_view path, bool follow_links);

    VoidResult unlink(std::string_view path);

    // A folder with the permission bits given (the server's umask applies, as for mkdir).
    VoidResult make_folder(std::string_view path, long mode);

    // The permission bits of the path (links followed).
    VoidResult set_permissions(std::string_view path, unsigned long permissions);

    // Renames without ever replacing: a target that exists makes the request fail.
    VoidResult rename_new(std::string_view from, std::string_view to);

    // Whether the file system that holds the path has next to no room left for this user
    // (under 1 MiB, or no free inode); false when the server cannot tell (no statvfs
    // extension). Servers of protocol version 3 report a full disk only as "Failure".
    bool nearly_full(std::string_view path);

    // The server's status code of the last failed request (LIBSSH2_FX_*), 0 when none.
    unsigned long last_status() const;

    class File;
    // Opens a file with LIBSSH2_FXF_* flags and the permission bits for a created file.
    Result<File> open_file(std::string_view path, unsigned long flags, long mode);

    SshSession& session() { return session_; }

private:
    SftpChannel(SshSession& session, LIBSSH2_SFTP* sftp) : session_(session), sftp_(sftp) {}
    Result<int> call(const std::function<int()>& request);

    SshSession& session_;
    LIBSSH2_SFTP* sftp_;
};

// An open remote file; closed on destruction (errors of that close are not reported: call
// close() where the outcome matters).
class SftpChannel::File {
public:
    File(File&& other) noexcept;
    File& operator=(File&&) = delete;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Writes all bytes. libssh2 splits a large buffer into pipelined requests and answers at
    // the first acknowledgement, so the caller hands over large pieces and the unacknowledged
    // rest is passed again.
    VoidResult write_all(std::string_view bytes);
    // Up to buffer.size() bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<char> buffer);
    VoidResult close();
    // Sends the close request without waiting for its answer, so that further requests can
    // go out meanwhile; close() then takes the answer (usually already in).
    VoidResult send_close();

private:
    friend class SftpChannel;
    File(SftpChannel& channel, LIBSSH2_SFTP_HANDLE* handle) : channel_(channel), handle_(handle) {}

    SftpChannel& channel_;
    LIBSSH2_SFTP_HANDLE* handle_;
};
