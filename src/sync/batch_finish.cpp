/*
 * Takes a batch of written temporaries to their live names in passes: collect closes, apply the
 * check's answer, place new files, replace live ones, then clean up and log. `results[k]` belongs
 * to `batch[k]` throughout, and an error in it keeps the file out of the placing and replacing
 * passes.
 */
#include "sync/batch_finish.h"

#include "sync/batch_check.h"
#include "sync/batch_replace.h"
#include "sync/temporary_write.h"
#include "sync/upload_log.h"
#include "sync/upload_session.h"

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// Moves a checked new file into place, never over anything: true once it is there, false
// when a live file of that name exists by now (it is then replaced as any other).
Step<bool> place_new_file(UploadSession& session, const Written& file) {
    SftpChannel& sftp = session.sftp();
    // The check's script has normally set the mode already; a file without `mode_set`, such as one
    // that was read back, gets it here, before the rename makes it visible.
    if (auto mode = file.mode_set ? VoidResult{} : sftp.set_permissions(file.temporary, 0644);
        !mode) {
        return fault(remote_cause(session, sftp.last_status()),
                     AppError::sftp(fmt::format("设置远程文件权限失败 {}: {}", file.remote,
                                                mode.error().message())));
    }
    if (auto renamed = sftp.rename_new(file.temporary, file.remote); !renamed) {
        // Saved before the stat below, whose own status would otherwise replace the rename's and
        // give the wrong cause.
        const unsigned long status = sftp.last_status();
        if (sftp.stat(file.remote, false)) {
            return false;
        }
        return fault(remote_cause(session, status),
                     AppError::sftp(fmt::format("替换远程文件失败 {}: {}", file.remote,
                                                renamed.error().message())));
    }
    return true;
}

} // namespace

std::vector<Step<void>> finish_batch(UploadSession& session, UploadRun& run,
                                     std::vector<Written>& batch,
                                     const std::optional<Result<CommandOutput>>& check_answer) {
    std::vector<Step<void>> results(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
        take_close(session, batch[k]);
        if (batch[k].failure) {
            results[k] = std::unexpected(*batch[k].failure);
        }
    }
    if (check_answer) {
        take_check(session, run, batch, *check_answer, results);
    }
    // Holds indexes into `batch`, so the replacement can report into the matching `results`. With
    // file 0 failed, file 1 new and placed, and file 2 changed, it holds just 2.
    std::vector<size_t> replacing;
    for (size_t k = 0; k < batch.size(); ++k) {
        if (!results[k]) {
            continue;
        }
        if (batch[k].entry->kind != DiffKind::Added) {
            replacing.push_back(k);
        } else if (auto placed = place_new_file(session, batch[k]); !placed) {
            results[k] = std::unexpected(placed.error());
        } else if (!*placed) {
            // The name was taken in the meantime, so this added file joins the changed ones.
            replacing.push_back(k);
        }
    }
    if (!replacing.empty()) {
        replace_live_files(session, run, batch, replacing, results);
    }
    for (size_t k = 0; k < batch.size(); ++k) {
        if (!results[k]) {
            // Without a connection the unlink could not reach the server, so the temporary stays
            // there.
            if (!session.connection_lost()) {
                (void)session.sftp().unlink(batch[k].temporary); // mostly gone already
            }
        } else {
            upload_log()->info("文件上传成功: {} ({} bytes, hash={})", batch[k].entry->path,
                               batch[k].size, batch[k].local_hash.substr(0, 16));
        }
    }
    return results;
}

} // namespace sftp_uploader
