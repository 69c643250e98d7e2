#pragma once

#include "core/error.h"
#include "sync/diff_entry.h"
#include "sync/upload_failure.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sftp_uploader {

class UploadSession;

// A failed step of one entry: the error and its cause as the user will read it.
struct Fault {
    FailureCause cause = FailureCause::Other;
    AppError error;
};

template <typename T> using Step = std::expected<T, Fault>;

std::unexpected<Fault> fault(FailureCause cause, AppError error);

// A local file that cannot be opened (gone, or there but unreadable) or read.
std::unexpected<Fault> local_fault(const std::filesystem::path& local, int error, bool opening);

// What arrived differs from what was sent: both digests, shortened.
std::unexpected<Fault> mismatch(const DiffEntry& entry, const std::string& local_hash,
                                const std::string& remote_hash);

// The entry's failure as the run reports it.
UploadFailure failure_of(const DiffEntry& entry, const Fault& fault);

// The cause of a failed SFTP request, from the server's status code (taken right after the
// request). OpenSSH's server answers a full disk with the plain "Failure" status, so then the
// free space of `folder` tells.
FailureCause remote_cause(UploadSession& session, unsigned long status,
                          std::string_view folder = {});

// The cause of a failed remote command or script, from what it printed.
FailureCause command_cause(const UploadSession& session, std::string_view text);

// An error of the session itself (no answer, channel failed).
FailureCause session_cause(const UploadSession& session);

} // namespace sftp_uploader
