#pragma once

#include "sync/diff_entry.h"
#include "sync/sftp_uploader.h"
#include "sync/upload_failure.h"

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
    std::vector<UploadFailure> failures; // list order
    std::size_t succeeded = 0;
    // The connection broke off: the run stopped there, and these entries were not tried.
    bool connection_lost = false;
    std::size_t not_attempted = 0;
};

// Uploads, and with sync_delete deletes, the entries below the remote root. Each file is
// written to a temporary dot-name in its folder, checked against the local SHA-256, given the
// live file's mode and only then moved over the live file; any failure removes the temporary
// (while the session still works) and leaves the live file as it was. A failure affects only
// its entry, except a lost connection, which stops the run: what was under way fails with it,
// the rest is left untried. `session` is the first session of the action; further ones come
// from `open_more`.
UploadOutcome upload_entries(SshSession& session, const SessionOpener& open_more,
                             const std::filesystem::path& local_root, std::string_view remote_root,
                             const std::vector<DiffEntry>& entries, const UploadOptions& options,
                             const std::function<void(const UploadReport&)>& progress);

// The temporary name an upload writes beside `remote_path` before replacing it.
std::string temporary_path(std::string_view remote_path);

// Removes the temporaries that earlier uploads left anywhere below the root when they were
// cut off: regular files named exactly as temporary_path names them, links not followed,
// nothing else. The number removed; 0 when the root does not exist.
Result<std::size_t> remove_stale_temporaries(SshSession& session, std::string_view remote_root);

// Makes the remote root and its missing parents, with the user's rights, when it does not
// exist yet. "无法创建远程目录 {folder}: {reason}" naming the folder that could not be made.
VoidResult make_remote_root(SshSession& session, std::string_view remote_root);

} // namespace sftp_uploader
