#pragma once

#include "sync/upload_fault.h"

#include <cstddef>
#include <vector>

namespace sftp_uploader {

class UploadSession;
struct UploadRun;
struct Written;

// The checked temporaries at `indices` replace their live files, in one remote script: each
// takes its live file's mode (the new-file mode where the live file went meanwhile), the
// live file is backed up when backups are on, then the temporary is moved over it with
// `mv -f -T`. The backup targets are settled first, so the run's backup folder is made only
// now. A failure affects its own file only: its temporary is removed and its live file
// stays as it was. Each file's result goes to `results`.
void replace_live_files(UploadSession& session, UploadRun& run, std::vector<Written>& batch,
                        const std::vector<size_t>& indices, std::vector<Step<void>>& results);

} // namespace sftp_uploader
