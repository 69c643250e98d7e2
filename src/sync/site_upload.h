#pragma once

#include "sync/diff_entry.h"
#include "sync/sftp_uploader.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SshSession;

namespace sftp_uploader {

// SSH sessions the program's uploads run in parallel. More than a few cost more than they
// gain: each adds a login, and the server's processes and this machine's threads of many
// sessions spend their time switching between one another instead of moving data.
constexpr unsigned default_upload_sessions = 4;

struct UploadOptions {
    bool sync_delete = false;   // off: Deleted entries are skipped silently
    bool backup_before = false; // copy what is replaced or deleted into the run's backup folder
    unsigned sessions = 1;      // SSH sessions working in parallel, each on its own thread
    // Where the run folders of backups go; empty: "<login directory>/.velmora-backups".
    std::string backup_base;
    // Runs after a temporary file is written and before it is checked (tests alter it here).
    std::function<void(SshSession&, const std::string& temporary)> after_temporary_written;
};

// Counts after one Added or Modified entry, reported in list order whatever the parallelism.
struct UploadReport {
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::size_t total = 0;
};

struct UploadOutcome {
    std::vector<std::string> failures; // "{path}: {error}" / "删除 {path}: {error}", list order
    std::size_t succeeded = 0;
};

// Uploads, and with sync_delete deletes, the entries below the remote root. Each file is
// written to a temporary dot-name in its folder, checked against the local SHA-256, given the
// live file's mode and only then moved over the live file; any failure removes the temporary
// and leaves the live file as it was. A failure affects only its entry. `session` is the
// first session of the action; further ones come from `open_more`.
UploadOutcome upload_entries(SshSession& session, const SessionOpener& open_more,
                             const std::filesystem::path& local_root, std::string_view remote_root,
                             const std::vector<DiffEntry>& entries, const UploadOptions& options,
                             const std::function<void(const UploadReport&)>& progress);

// The temporary name an upload writes beside `remote_path` before replacing it.
std::string temporary_path(std::string_view remote_path);

} // namespace sftp_uploader
