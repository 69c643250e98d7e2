#pragma once

#include "sync/diff_entry.h"
#include "sync/sftp_channel.h"
#include "sync/upload_fault.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sftp_uploader {

class UploadSession;
struct UploadRun;

// A file whose temporary is written and waits for the rest of its batch.
struct Written {
    const DiffEntry* entry = nullptr;
    std::string remote;
    std::string temporary;
    std::string local_hash;
    std::uint64_t size = 0;
    std::string backup;    // "" when backups are off or nothing is replaced
    bool verified = false; // the temporary holds exactly what was sent
    bool mode_set = false; // the temporary has the new-file mode
    // The temporary's handle while the answer to its close is still on its way; what the
    // close reports is known once it is taken (take_close).
    std::optional<SftpChannel::File> closing;
    std::optional<Fault> failure; // the close failed: the file's result
};

// Writes the entry's temporary beside its live file, opened exclusively (a missing folder is
// made first, a leftover of an earlier run removed, never written through), and makes it
// ready for its batch: the local digest of what was sent and, on a server without
// sha256sum, the check by reading back. Any failure removes the temporary while the session
// still works; the live file is never touched here.
Step<Written> write_temporary(UploadSession& session, UploadRun& run, const DiffEntry& entry);

// Takes the answer to the temporary's close; a failed close is the file's result.
void take_close(UploadSession& session, Written& written);

} // namespace sftp_uploader
