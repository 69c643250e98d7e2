#pragma once

#include "sync/upload_fault.h"

#include <string>
#include <string_view>

namespace sftp_uploader {

class UploadSession;
struct UploadRun;

// The exit code of a remote step whose backup of the live file failed (the live file is then
// left as it was).
constexpr int exit_backup = 93;

// Where the live file at `remote_path` is backed up, or "" when backups are off. The run's
// backup folder is made here, when the first file is about to be backed up.
Step<std::string> backup_target(UploadSession& session, UploadRun& run,
                                std::string_view remote_path);

// Counts a live file copied into the run's backup folder, and logs it.
void note_backed_up(UploadRun& run, const std::string& backup);

} // namespace sftp_uploader
