#include "sync/site_compare.h"

#include "core/thread_start.h"
#include "server/ssh_session.h"
#include "sync/sftp_channel.h"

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

} // namespace

Result<std::string> check_remote_root(SshSession& session, const std::string& remote_root,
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
    return unsafe_root_text(*resolved, sync_delete);
}

std::expected<DiffResult, CompareFailure> compare_folders(const SessionOpener& open_session,
                                                          const std::filesystem::path& local_root,
                                                          const std::string& remote_root,
                                                          bool sync_delete) {
    LocalScan local_scan = start_local_scan(local_root);
    auto session = open_session();
    std::optional<CompareFailure> remote_failure;
    Result<std::vector<FileEntry>> remote = std::vector<FileEntry>{};
    std::optional<SessionsAhead> ahead;
    if (session) {
        ahead.emplace(open_session, hash_channels - 1); // unused when nothing needs hashing
    }
    if (!session) {
        remote_failure = CompareFailure{CompareStep::Connect, session.error()};
    } else if (auto unsafe = check_remote_root(*session, remote_root, sync_delete); !unsafe) {
        remote_failure = CompareFailure{CompareStep::RemoteScan, unsafe.error()};
    } else if (!unsafe->empty()) {
        remote_failure = CompareFailure{CompareStep::UnsafeRoot, AppError::sftp(*unsafe)};
    } else if (remote = scan_remote(*session, remote_root); !remote) {
        remote_failure = CompareFailure{CompareStep::RemoteScan, remote.error()};
    }
    // A local failure comes first, as if the local folder had been scanned first.
    auto local = local_scan.result.get();
    if (!local) {
        return std::unexpected(CompareFailure{CompareStep::LocalScan, local.error()});
    }
    if (remote_failure) {
        return std::unexpected(std::move(*remote_failure));
    }
    const SessionOpener opened_ahead = [&] { return ahead ? ahead->next() : open_session(); };
    if (auto hashed = hash_remote_same_size(*session, opened_ahead, remote_root, *local, *remote,
                                            hash_channels);
        !hashed) {
        return std::unexpected(CompareFailure{CompareStep::RemoteScan, hashed.error()});
    }
    return compare(*local, *remote, sync_delete);
}

DiffResult compare_folders_leniently(const SessionOpener& open_session,
                                     const std::filesystem::path& local_root,
                                     const std::string& remote_root, bool sync_delete) {
    LocalScan local_scan = start_local_scan(local_root);
    std::vector<FileEntry> remote;
    auto session = open_session();
    std::vector<FileEntry> local = entries_or_empty(local_scan.result.get());
    if (session) {
        remote = entries_or_empty(scan_remote(*session, remote_root));
        (void)hash_remote_same_size(*session, open_session, remote_root, local, remote,
                                    hash_channels);
    }
    return compare(local, remote, sync_delete);
}

} // namespace sftp_uploader
