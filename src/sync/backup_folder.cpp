/*
 * Sets up the one remote folder that a run's sessions share for their backups. The first `get` has
 * `create` choose a base and run a shell script that claims a free name there; the outcome is
 * cached in either `folder_` or `error_`. The mutex is held across the remote calls, so sessions
 * that ask at the same moment wait for one folder instead of making several.
 */
#include "sync/backup_folder.h"

#include "core/local_time.h"
#include "core/text_checks.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/sftp_channel.h"

#include <fmt/format.h>

namespace sftp_uploader {
Result<std::string> BackupFolder::get(SshSession& session) {
    std::lock_guard lock(mutex_);
    if (!folder_ && !error_) {
        auto made = create(session);
        if (made) {
            folder_ = std::move(*made);
        } else {
            error_ = std::move(made.error());
        }
    }
    if (error_) {
        return fail(*error_);
    }
    return *folder_;
}

// Call it only once no session will back up any more: the folder is forgotten even if rmdir fails,
// and a later `get` would make another.
void BackupFolder::remove_if_unused(SshSession& session) {
    std::lock_guard lock(mutex_);
    if (!folder_ || backups_ > 0) {
        return;
    }
    // rmdir removes nothing but an empty folder.
    (void)ssh_manager::exec_command(session,
                                    fmt::format("rmdir -- {} 2>/dev/null", shell::quote(*folder_)));
    folder_.reset();
}

Result<std::string> BackupFolder::create(SshSession& session) {
    std::string base = base_;
    if (base.empty()) {
        auto sftp = SftpChannel::open(session);
        if (!sftp) {
            return fail(sftp.error());
        }
        auto home = sftp->realpath(".");
        if (!home) {
            return fail(home.error());
        }
        base = *home + "/.velmora-backups";
    }
    // The second mkdir has no -p, so it fails on an existing name, and its success is what claims
    // the folder. It tries "s", then "s-1" to "s-99", and gives up when n reaches 100.
    const std::string command = fmt::format(
        "export LC_ALL=C; b={}; s={}; mkdir -p -m 700 -- \"$b\" || exit 1; d=\"$b/$s\"; n=0; "
        "while ! mkdir -- \"$d\" 2>/dev/null; do n=$((n+1)); [ $n -le 99 ] || exit 1; "
        "d=\"$b/$s-$n\"; done; printf '%s' \"$d\"",
        shell::quote(base), shell::quote(local_time::now_text("%Y%m%d_%H%M%S")));
    auto output = ssh_manager::exec_command(session, command);
    if (!output) {
        return fail(output.error());
    }
    if (output->exit_code != 0 || output->stdout.empty()) {
        return fail(AppError::sftp(
            fmt::format("无法创建备份目录 {}: {}", base, text_checks::trimmed(output->stderr))));
    }
    return output->stdout;
}

std::string backup_path(std::string_view folder, std::string_view remote_path) {
    while (remote_path.starts_with('/')) {
        remote_path.remove_prefix(1);
    }
    return fmt::format("{}/{}", folder, remote_path);
}

} // namespace sftp_uploader
