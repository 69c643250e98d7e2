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

// Scans both folders (the local one on its own threads while the server works), hashes the
// remote files whose size matches their local namesake and compares.
std::expected<DiffResult, CompareFailure> compare_folders(const SessionOpener& open_session,
                                                          const std::filesystem::path& local_root,
                                                          const std::string& remote_root,
                                                          bool sync_delete);

// The same, carrying on past every failure: a scan that fails counts as an empty list.
DiffResult compare_folders_leniently(const SessionOpener& open_session,
                                     const std::filesystem::path& local_root,
                                     const std::string& remote_root, bool sync_delete);

// The status text that stops a compare or an upload on this root, or empty when none does.
Result<std::string> check_remote_root(SshSession& session, const std::string& remote_root,
                                      bool sync_delete);

} // namespace sftp_uploader
