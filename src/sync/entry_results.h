#pragma once

#include "sync/diff_entry.h"
#include "sync/site_upload.h"
#include "sync/upload_fault.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sftp_uploader {

// The result of each entry of an upload run, reported in list order whatever the
// parallelism: an entry finished early waits for those before it. Callable from every
// session's thread.
class EntryResults {
public:
    EntryResults(const std::vector<DiffEntry>& entries,
                 const std::function<void(const UploadReport&)>& progress)
        : entries_(entries), progress_(progress), done_(entries.size(), Done::Pending),
          failures_(entries.size()) {}

    // A step's result for the entry at `index`; a failure is logged.
    void record(std::size_t index, const Step<void>& result);
    // A deletion left out because deleting is off.
    void skip(std::size_t index);

    // Once every session has stopped: the failures in list order, the successes, and the
    // entries a lost connection left untried.
    UploadOutcome outcome(bool connection_lost, bool sync_delete);

private:
    enum class Done : std::uint8_t { Pending, Succeeded, Failed, Skipped };

    void settle(std::size_t index, Done result, std::optional<UploadFailure> failure);

    const std::vector<DiffEntry>& entries_;
    const std::function<void(const UploadReport&)>& progress_;
    std::mutex mutex_;
    std::vector<Done> done_;
    std::vector<std::optional<UploadFailure>> failures_;
    std::size_t cursor_ = 0; // the first entry not reported yet
    std::size_t reported_succeeded_ = 0;
    std::size_t reported_failed_ = 0;
};

} // namespace sftp_uploader
