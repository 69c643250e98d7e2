#include "sync/site_upload.h"

#include "core/thread_start.h"
#include "server/ssh_session.h"
#include "sync/session_work.h"
#include "sync/upload_log.h"
#include "sync/upload_run.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace sftp_uploader {
namespace {

// The further sessions of a run, each opened and worked on a thread of its own; a session
// that cannot be opened leaves its share to the others. Joined when the threads go.
std::vector<std::jthread> start_further_sessions(const SessionOpener& open_more, UploadRun& run) {
    const size_t sessions = std::min<size_t>(run.options.sessions, run.entries.size());
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < sessions && open_more; ++i) {
        helpers.push_back(thread_start::start_joined([&open_more, &run] {
            if (auto own = open_more()) {
                work_on_session(*own, run);
            }
        }));
    }
    return helpers;
}

} // namespace

UploadOutcome upload_entries(SshSession& session, const SessionOpener& open_more,
                             const std::filesystem::path& local_root, std::string_view remote_root,
                             const std::vector<DiffEntry>& entries, const UploadOptions& options,
                             const std::function<void(const UploadReport&)>& progress) {
    UploadRun run(local_root, remote_root, entries, options, progress);
    {
        const auto helpers = start_further_sessions(open_more, run);
        work_on_session(session, run);
    }
    if (!session.connection_lost()) {
        run.backups.remove_if_unused(session);
    }
    UploadOutcome outcome = run.results.outcome(run.connection_lost, options.sync_delete);
    if (outcome.connection_lost) {
        upload_log()->warn("连接已中断，上传停止: {} 项未上传", outcome.not_attempted);
    }
    return outcome;
}

} // namespace sftp_uploader
