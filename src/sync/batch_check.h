#pragma once

#include "core/error.h"
#include "server/ssh_manager.h"
#include "sync/upload_fault.h"

#include <vector>

namespace sftp_uploader {

class UploadSession;
struct UploadRun;
struct Written;

// Starts the check of the batch's temporaries on the session's shell: one sha256sum over
// all of them, after giving them the new-file mode (a file that replaces a live one takes
// the live file's mode later). The session can go on writing while it runs. False when no
// temporary waits for this check (all were read back, or their close failed).
Result<bool> send_check(UploadSession& session, std::vector<Written>& batch);

// The answer to send_check: the temporaries' digests against the local ones; where the
// server has no sha256sum, each is read back instead (and so are later files of the run). A
// failed check is that file's result in `results`.
void take_check(UploadSession& session, UploadRun& run, std::vector<Written>& batch,
                const Result<CommandOutput>& answer, std::vector<Step<void>>& results);

} // namespace sftp_uploader
