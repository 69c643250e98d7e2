/*
 * Collects upload results that arrive in any order and passes them on in list order. Each one is
 * stored under the mutex, then a shared cursor moves over the entries that are settled without a
 * gap. The final tally is read under the same mutex from the same stored results.
 */
#include "sync/entry_results.h"

#include "sync/upload_log.h"

namespace sftp_uploader {

void EntryResults::record(std::size_t index, const Step<void>& result) {
    if (result) {
        settle(index, Done::Succeeded, std::nullopt);
    } else {
        settle(index, Done::Failed, failure_of(entries_[index], result.error()));
    }
}

void EntryResults::skip(std::size_t index) {
    settle(index, Done::Skipped, std::nullopt);
}

void EntryResults::settle(std::size_t index, Done result, std::optional<UploadFailure> failure) {
    std::lock_guard lock(mutex_);
    done_[index] = result;
    if (failure) {
        upload_log()->warn("{}", failure->text());
    }
    failures_[index] = std::move(failure);
    // With entries 0, 1 and 2, a result for 2 alone leaves the cursor at 0; once 0 and 1 are
    // settled, it passes 2 as well.
    while (cursor_ < entries_.size() && done_[cursor_] != Done::Pending) {
        const Done finished = done_[cursor_];
        reported_succeeded_ += finished == Done::Succeeded ? 1 : 0;
        reported_failed_ += finished == Done::Failed ? 1 : 0;
        // A finished deletion still raises the counts, which show up in the next upload's report.
        if (finished != Done::Skipped && entries_[cursor_].kind != DiffKind::Deleted && progress_) {
            progress_({reported_succeeded_, reported_failed_, entries_.size()});
        }
        ++cursor_;
    }
}

UploadOutcome EntryResults::outcome(bool connection_lost, bool sync_delete) {
    std::lock_guard lock(mutex_);
    UploadOutcome outcome;
    outcome.connection_lost = connection_lost;
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        switch (done_[index]) {
        case Done::Succeeded:
            ++outcome.succeeded;
            break;
        case Done::Failed:
            // A Failed entry has its failure stored by record, and this moves it out, so outcome
            // is good for one call.
            outcome.failures.push_back(std::move(*failures_[index]));
            break;
        case Done::Pending:
            // Left when the connection broke off; a deletion that was off counts for nothing.
            if (entries_[index].kind != DiffKind::Deleted || sync_delete) {
                ++outcome.not_attempted;
            }
            break;
        case Done::Skipped:
            break;
        }
    }
    return outcome;
}

} // namespace sftp_uploader
