#include "sync/site_compare.h"

#include "core/thread_start.h"
#include "server/ssh_session.h"
#include "sync/sftp_channel.h"
#include "sync/site_upload.h"
#include "sync/stale_temporaries.h"

#include <atomic>
#include <future>
#include <optional>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// The local folder is scanned on a thread of its own while the server is read.
struct LocalScan {
    std::future<Result<std::vector<FileEntry>>> result;
    std::jthread thread; // declared last: joined before the result goes
};

LocalScan start_local_scan(const std::filesystem::path& local_root) {
    std::packaged_task<Result<std::vector<FileEntry>>()> scan(
        [local_root] { return scan_local(local_root); });
    auto result = scan.get_future();
    return {std::move(result), thread_start::start_joined(std::move(scan))};
}

constexpr unsigned hash_channels = 4;

// The further sessions of the server-side hashing, opened on threads of their own as soon as
// the first one is in, while the server's folder is listed and the local one hashed, so that
// their logins add no time of their own.
class SessionsAhead {
public:
    SessionsAhead(const SessionOpener& open, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            std::packaged_task<Result<SshSession>()> opening(open);
            sessions_.push_back(opening.get_future());
            threads_.push_back(thread_start::start_joined(std::move(opening)));
        }
    }

    // The next session opened ahead; callable from several threads.
    Result<SshSession> next() {
        const size_t index = next_++;
        if (index >= sessions_.size()) {
            return fail(AppError::ssh("没有可用的会话"));
        }
        return sessions_[index].get();
    }

private:
    std::vector<std::future<Result<SshSession>>> sessions_;
    std::atomic<size_t> next_{0};
    std::vector<std::jthread> threads_; // declared last: joined before the sessions go
};

// Removes the temporaries of cut-off uploads that the listing found. A listing that could
// not look for them (the walk over SFTP) leaves the search to the server's find.
Result<std::size_t> remove_stale(SshSession& session, const std::string& remote_root,
                                 const RemoteListing& listing) {
    if (!listing.stale_temporaries) {
        return remove_stale_temporaries(session, remote_root);
    }
    return remove_temporaries(session, remote_root, *listing.stale_temporaries);
}

} // namespace

Result<RemoteRootCheck> check_remote_root(SshSession& session, const std::string& remote_root,
                                          bool sync_delete) {
    auto sftp = SftpChannel::open(session);
    if (!sftp) {
        return fail(AppError::sftp(fmt::format("SFTP 通道打开失败: {}", sftp.error().message())));
    }
    auto resolved = resolve_remote_root(*sftp, remote_root);
    if (!resolved) {
        return fail(AppError::sftp(
            fmt::format("读取远程目录失败 {}: {}", remote_root, resolved.error().message())));
    }
    RemoteRootCheck check{unsafe_root_text(*resolved, sync_delete)};
    // Missing only when the server says so: a root that cannot be looked at for another
    // reason is left to the scan, which names that reason.
    if (check.unsafe.empty() && !sftp->stat(remote_root, true)) {
        check.missing = sftp->last_status() == LIBSSH2_FX_NO_SUCH_FILE;
    }
    return check;
}

std::expected<CompareOutcome, CompareFailure>
compare_folders(const SessionOpener& open_session, const std::filesystem::path& local_root,
                const std::string& remote_root, bool sync_delete) {
    LocalScan local_scan = start_local_scan(local_root);
    auto session = open_session();
    std::optional<CompareFailure> remote_failure;
    CompareOutcome outcome;
    std::vector<FileEntry> remote;
    std::optional<SessionsAhead> ahead;
    if (session) {
        ahead.emplace(open_session, hash_channels - 1); // unused when nothing needs hashing
    }
    if (!session) {
        remote_failure = CompareFailure{CompareStep::Connect, session.error()};
    } else if (auto root = check_remote_root(*session, remote_root, sync_delete); !root) {
        remote_failure = CompareFailure{CompareStep::RemoteScan, root.error()};
    } else if (!root->unsafe.empty()) {
        remote_failure = CompareFailure{CompareStep::UnsafeRoot, AppError::sftp(root->unsafe)};
    } else if (root->missing) {
        outcome.remote_root_missing = true;
    } else if (auto listed = list_remote(*session, remote_root); !listed) {
        remote_failure = CompareFailure{CompareStep::RemoteScan, listed.error()};
    } else if (auto removed = remove_stale(*session, remote_root, *listed); !removed) {
        remote_failure = CompareFailure{CompareStep::RemoteScan, removed.error()};
    } else {
        outcome.stale_temporaries_removed = *removed;
        remote = std::move(listed->files);
    }
    // A local failure comes first, as if the local folder had been scanned first.
    auto local = local_scan.result.get();
    if (!local) {
        return std::unexpected(CompareFailure{CompareStep::LocalScan, local.error()});
    }
    if (remote_failure) {
        return std::unexpected(std::move(*remote_failure));
    }
    const SessionOpener opened_ahead = [&]() -> Result<SshSession> {
        return ahead ? ahead->next() : open_session();
    };
    if (auto hashed = hash_remote_same_size(*session, opened_ahead, remote_root, *local, remote,
                                            hash_channels);
        !hashed) {
        return std::unexpected(CompareFailure{CompareStep::RemoteScan, hashed.error()});
    }
    outcome.diff = compare(*local, remote, sync_delete);
    return outcome;
}

} // namespace sftp_uploader
