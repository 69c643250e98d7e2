#pragma once

#include "sync/diff_entry.h"
#include "sync/upload_fault.h"

namespace sftp_uploader {

class UploadSession;
struct UploadRun;

// Deletes the entry's remote file on the session's shell, after copying it into the run's
// backup folder when backups are on; a failed backup leaves the file where it is.
Step<void> delete_remote(UploadSession& session, UploadRun& run, const DiffEntry& entry);

} // namespace sftp_uploader
