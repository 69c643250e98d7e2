/*
 * Removes one remote file with a single shell script. The script makes the optional backup before
 * the removal, and its exit code and output tell which of the two steps failed. A backup is noted
 * in the run only after the whole script has succeeded.
 */
#include "sync/remote_delete.h"

#include "core/text_checks.h"
#include "server/shell_quote.h"
#include "sync/remote_folders.h"
#include "sync/sftp_uploader.h"
#include "sync/upload_backups.h"
#include "sync/upload_log.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// The shell lines of a function that copy the live file "$l" into `backup` when it exists,
// printing "backup" on a line of its own, or return exit_backup.
std::string backup_lines(const std::string& backup) {
    // The -L test catches a dangling link, which -e misses, and cp -P copies the link itself. A
    // failure of either mkdir or cp returns before the live file is touched.
    return fmt::format(
        "if [ -e \"$l\" ] || [ -L \"$l\" ]; then "
        "mkdir -p -- {} && cp -P -p -- \"$l\" {} || {{ rm -f -- \"$t\"; return {}; }}; "
        "echo backup; fi; ",
        shell::quote(parent_of(backup)), shell::quote(backup), exit_backup);
}

} // namespace

Step<void> delete_remote(UploadSession& session, UploadRun& run, const DiffEntry& entry) {
    if (auto checked = check_relative_path(entry.path); !checked) {
        return fault(FailureCause::Other, checked.error());
    }
    const std::string remote = remote_join(run.remote_root, entry.path);
    auto backup = backup_target(session, run, remote);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    // The C locale keeps the error texts in English for command_cause.
    std::string script =
        fmt::format("remove_one() {{ l={}; t=; LC_ALL=C; export LC_ALL; ", shell::quote(remote));
    if (!backup->empty()) {
        script += backup_lines(*backup);
    }
    // The function's status becomes the script's exit code. With -f, a file that is already gone
    // counts as deleted.
    script += "rm -f -- \"$l\"; }\nremove_one";
    auto output = session.run_script(script);
    if (!output) {
        return fault(session_cause(session), output.error());
    }
    const std::string reason = text_checks::trimmed(output->stderr);
    // Tested before the general case, which would report it as a failed deletion.
    if (output->exit_code == exit_backup) {
        return fault(FailureCause::BackupFailed,
                     AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote, reason)));
    }
    if (output->exit_code != 0) {
        return fault(command_cause(session, reason),
                     AppError::sftp(fmt::format("删除远程文件失败 {}: {}", remote, reason)));
    }
    // The word is printed only after cp succeeded, so a missing live file adds no backup.
    if (output->stdout.find("backup") != std::string::npos) {
        note_backed_up(run, *backup);
    }
    upload_log()->info("远程文件已删除: {}", entry.path);
    return {};
}

} // namespace sftp_uploader
