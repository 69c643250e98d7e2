#pragma once

#include "sync/backup_folder.h"
#include "sync/diff_entry.h"
#include "sync/entry_results.h"
#include "sync/site_upload.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace sftp_uploader {

// What the sessions of one upload run share: the entries and the next one to take, the
// settings, the run's backup folder, what was learnt about the server, and the results.
struct UploadRun {
    UploadRun(const std::filesystem::path& local, std::string_view remote,
              const std::vector<DiffEntry>& list, const UploadOptions& upload_options,
              const std::function<void(const UploadReport&)>& progress)
        : local_root(local), remote_root(remote), entries(list), options(upload_options),
          backups(upload_options.backup_base), results(list, progress) {}

    const std::filesystem::path& local_root;
    std::string_view remote_root;
    const std::vector<DiffEntry>& entries;
    const UploadOptions& options;
    BackupFolder backups;
    EntryResults results;
    std::atomic<std::size_t> next{0};
    // A session's connection broke off: no further entry starts.
    std::atomic<bool> connection_lost{false};
    // The server has no sha256sum: each temporary is checked by reading it back.
    std::atomic<bool> no_hash_tool{false};
};

} // namespace sftp_uploader
