/*
 * Picks the path a live remote file is to be copied to and, once it has been copied, counts and
 * logs that. Neither function makes the copy itself.
 */
#include "sync/upload_backups.h"

#include "sync/upload_log.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <fmt/format.h>

namespace sftp_uploader {

Step<std::string> backup_target(UploadSession& session, UploadRun& run,
                                std::string_view remote_path) {
    if (!run.options.backup_before) {
        return std::string();
    }
    auto folder = run.backups.get(session.ssh());
    if (!folder) {
        // The folder's own message is kept in the text because UploadFailure::reason() searches it
        // for a known cause.
        return fault(FailureCause::BackupFailed,
                     AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote_path,
                                                folder.error().message())));
    }
    return backup_path(*folder, remote_path);
}

void note_backed_up(UploadRun& run, const std::string& backup) {
    run.backups.note_backup();
    backup_log()->info("远程文件已备份: {}", backup);
}

} // namespace sftp_uploader
