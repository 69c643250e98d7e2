#pragma once

#include "core/error.h"
#include "sync/diff_entry.h"
#include "sync/sftp_uploader.h"

#include <expected>
#include <filesystem>
#include <string>

namespace sftp_uploader {

// Which step of a comparison failed.
enum class CompareStep : std::uint8_t {
    LocalScan,  // the local folder could not be scanned
    Connect,    // no session
    UnsafeRoot, // the remote root must not be synchronised; the error's message is the status
    RemoteScan, // the remote folder could not be listed or hashed
};

struct CompareFailure {
    CompareStep step;
    AppError error;
};

struct CompareOutcome {
    DiffResult diff;
    // The remote root does not exist yet: it counts as empty, and an upload makes it.
    bool remote_root_missing = false;
    // Temporaries of earlier, cut-off uploads removed below the remote root.
    std::size_t stale_temporaries_removed = 0;
};

// Scans both folders (the local one on its own threads while the server works), removes the
// stale upload temporaries that the remote listing found, hashes the remote files whose size
// matches their local namesake and compares. A remote root that does not exist compares as
// an empty folder.
std::expected<CompareOutcome, CompareFailure>
compare_folders(const SessionOpener& open_session, const std::filesystem::path& local_root,
                const std::string& remote_root, bool sync_delete);

struct RemoteRootCheck {
    std::string unsafe;   // the status text that stops a compare or an upload, or empty
    bool missing = false; // the root does not exist (yet)
};

// Whether a compare or an upload may work on this root, and whether it exists.
Result<RemoteRootCheck> check_remote_root(SshSession& session, const std::string& remote_root,
                                          bool sync_delete);

} // namespace sftp_uploader
