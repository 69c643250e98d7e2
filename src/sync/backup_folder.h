#pragma once

#include "core/error.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class SshSession;

namespace sftp_uploader {

// The backup folder of one upload run, shared by the run's sessions: "<base>/<stamp>", or
// "<base>/<stamp>-n" when another run of the same second has that one. It is made when the
// first file is about to be backed up, and removed again at the end of a run that, after
// all, backed nothing up into it (the live file had gone meanwhile).
class BackupFolder {
public:
    // base: where run folders go; empty: "<login directory>/.velmora-backups".
    explicit BackupFolder(std::string base) : base_(std::move(base)) {}

    // The folder, made on the first call; a failure is kept and given to every later caller.
    Result<std::string> get(SshSession& session);

    // Counts a file copied into the folder.
    void note_backup() { ++backups_; }

    // Removes the folder when it was made and holds no backup (best effort).
    void remove_if_unused(SshSession& session);

private:
    Result<std::string> create(SshSession& session);

    std::mutex mutex_;
    std::string base_;
    std::optional<std::string> folder_;
    std::optional<AppError> error_;
    std::atomic<std::size_t> backups_{0};
};

// The backup's path: the run folder, then the remote path without its leading "/".
std::string backup_path(std::string_view folder, std::string_view remote_path);

} // namespace sftp_uploader
