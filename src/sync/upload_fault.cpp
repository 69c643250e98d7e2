/*
 * Builds the Fault that a failed upload step returns, and finds its cause from a local error
 * number, an SFTP status or a command's output. The remote cases ask about a lost connection
 * first, because it outranks whatever the status or text says. failure_of() then joins a fault to
 * its entry as an UploadFailure.
 */
#include "sync/upload_fault.h"

#include "sync/upload_session.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace sftp_uploader {

std::unexpected<Fault> fault(FailureCause cause, AppError error) {
    return std::unexpected(Fault{cause, std::move(error)});
}

std::unexpected<Fault> local_fault(const std::filesystem::path& local, int error, bool opening) {
    // ENOENT while opening means the file is gone, and ENOTDIR that part of its path is not a
    // folder; the same codes from a read count as unreadable.
    const FailureCause cause = opening && (error == ENOENT || error == ENOTDIR)
                                   ? FailureCause::LocalMissing
                                   : FailureCause::LocalUnreadable;
    return fault(cause,
                 AppError::sftp(fmt::format(
                     "读取本地文件失败 {}: {}", local.string(),
                     AppError::from_io(std::error_code(error, std::system_category())).message())));
}

std::unexpected<Fault> mismatch(const DiffEntry& entry, const std::string& local_hash,
                                const std::string& remote_hash) {
    return fault(FailureCause::Mismatch,
                 AppError::sftp(fmt::format("文件校验失败 {}: 本地hash={} 远程hash={}", entry.path,
                                            local_hash.substr(0, 16), remote_hash.substr(0, 16))));
}

UploadFailure failure_of(const DiffEntry& entry, const Fault& fault) {
    return UploadFailure{entry.path, entry.kind == DiffKind::Deleted, fault.cause, fault.error};
}

FailureCause remote_cause(UploadSession& session, unsigned long status, std::string_view folder) {
    if (session.connection_lost()) {
        return FailureCause::ConnectionLost;
    }
    switch (status) {
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return FailureCause::NoPermission;
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return FailureCause::NoSpace;
    case LIBSSH2_FX_FAILURE:
        // The order of the tests matters: sftp() dereferences an optional that is empty until the
        // channel opens, and a caller that passes no folder skips the free-space query.
        if (!folder.empty() && session.channel_open() && session.sftp().nearly_full(folder)) {
            return FailureCause::NoSpace;
        }
        break;
    default:
        break;
    }
    return FailureCause::Other;
}

FailureCause command_cause(const UploadSession& session, std::string_view text) {
    return session.connection_lost() ? FailureCause::ConnectionLost : cause_from_server_text(text);
}

FailureCause session_cause(const UploadSession& session) {
    return session.connection_lost() ? FailureCause::ConnectionLost : FailureCause::Other;
}

} // namespace sftp_uploader
