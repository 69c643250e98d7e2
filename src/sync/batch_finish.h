#pragma once

#include "core/error.h"
#include "server/ssh_manager.h"
#include "sync/upload_fault.h"

#include <optional>
#include <vector>

namespace sftp_uploader {

class UploadSession;
struct UploadRun;
struct Written;

// Finishes a batch of written temporaries, with the answer to its check when one was sent.
// After the check, a new file takes the new-file mode and is renamed into place over SFTP,
// which never replaces anything; a file whose live copy exists replaces it through one
// remote script for the batch. A failure affects its own file only: its temporary is
// removed (while the session works) and its live file stays as it was. One result per file,
// in order.
std::vector<Step<void>> finish_batch(UploadSession& session, UploadRun& run,
                                     std::vector<Written>& batch,
                                     const std::optional<Result<CommandOutput>>& check_answer);

} // namespace sftp_uploader
