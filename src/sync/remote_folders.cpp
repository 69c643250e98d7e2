/*
 * Creates remote folders over SFTP, in two ways. During an upload, a folder is tried first and its
 * parents are made only if the server says the path does not exist. For the site root, the missing
 * levels are found first and then made from the top. Both accept a folder that turns out to exist
 * after a failed attempt.
 */
#include "sync/remote_folders.h"

#include "sync/sftp_channel.h"
#include "sync/site_upload.h"
#include "sync/upload_log.h"
#include "sync/upload_session.h"

#include <vector>

#include <fmt/format.h>

namespace sftp_uploader {

// Cuts at the last slash and nothing more: "/a/b/" gives "/a/b", not "/a".
std::string parent_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// With only "/a" present, "/a/b/c" fails first, the recursion makes "/a/b", and then "/a/b/c" is
// tried again. The recursion ends at "/" or an empty path.
Step<void> make_folders(UploadSession& session, const std::string& folder) {
    if (folder.empty() || folder == "/") {
        return {};
    }
    SftpChannel& sftp = session.sftp();
    auto made = sftp.make_folder(folder, 0777);
    if (!made && sftp.last_status() == LIBSSH2_FX_NO_SUCH_FILE) {
        if (auto above = make_folders(session, parent_of(folder)); !above) {
            return above;
        }
        made = sftp.make_folder(folder, 0777);
    }
    if (made) {
        return {};
    }
    // Saved now, because the stat below can replace the last error.
    const unsigned long status = sftp.last_status();
    // Links are followed, so a link to a folder counts as one.
    auto existing = sftp.stat(folder, true);
    if (existing && LIBSSH2_SFTP_S_ISDIR(existing->permissions)) {
        return {};
    }
    if (existing) {
        return fault(FailureCause::Other,
                     AppError::sftp(fmt::format("无法创建远程目录 {}: 已有同名的文件", folder)));
    }
    return fault(
        remote_cause(session, status, parent_of(folder)),
        AppError::sftp(fmt::format("无法创建远程目录 {}: {}", folder, made.error().message())));
}

VoidResult make_remote_root(SshSession& session, std::string_view remote_root) {
    auto sftp = SftpChannel::open(session);
    if (!sftp) {
        return fail(AppError::sftp(fmt::format("SFTP 通道打开失败: {}", sftp.error().message())));
    }
    if (sftp->stat(remote_root, true)) {
        return {};
    }
    std::string root(remote_root);
    // Trailing slashes would make parent_of return the same folder again; the size test keeps "/"
    // itself.
    while (root.size() > 1 && root.ends_with('/')) {
        root.pop_back();
    }
    // Made from the topmost missing folder down, so the error names the one that failed.
    std::vector<std::string> missing;
    // Collected deepest first: if only "/srv" exists, "/srv/www/site" gives "/srv/www/site", then
    // "/srv/www". The loop below therefore runs in reverse.
    for (std::string folder = root; !folder.empty() && folder != "/"; folder = parent_of(folder)) {
        if (sftp->stat(folder, true)) {
            break;
        }
        missing.push_back(folder);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (auto made = sftp->make_folder(*folder, 0777); !made) {
            const unsigned long status = sftp->last_status();
            if (auto existing = sftp->stat(*folder, true);
                existing && LIBSSH2_SFTP_S_ISDIR(existing->permissions)) {
                continue; // made meanwhile
            }
            // A lost connection takes precedence over the status, and the message text is
            // consulted last.
            const FailureCause cause = session.connection_lost() ? FailureCause::ConnectionLost
                                       : status == LIBSSH2_FX_PERMISSION_DENIED
                                           ? FailureCause::NoPermission
                                           : cause_from_server_text(made.error().message());
            // Built only for the wording that reason() gives.
            UploadFailure named{*folder, false, cause, made.error()};
            return fail(
                AppError::sftp(fmt::format("无法创建远程目录 {}: {}", *folder, named.reason())));
        }
        upload_log()->info("已创建远程目录: {}", *folder);
    }
    return {};
}

} // namespace sftp_uploader
