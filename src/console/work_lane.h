#pragma once

#include "core/command_result.h"
#include "core/poster.h"

#include <deque>
#include <functional>
#include <memory>

namespace webview {

// Commands that must not overlap (those on the one SSH connection, those on the one Chrome)
// wait in a lane and run one after the other, each on a worker thread of its own. The lane
// is used on the UI thread only: a job begins there and takes copies of the UI-thread state
// it works on, its work runs on the worker, and the outcome comes back through the poster to
// the job's end, which puts that state back and answers; then the next job begins. A worker
// holds only its work: never the lane, the job's end or any UI object.
class WorkLane : public std::enable_shared_from_this<WorkLane> {
public:
    struct Job {
        std::function<CommandResult()> work;    // on the worker
        std::function<void(CommandResult)> end; // back on the UI thread
    };
    // Called on the UI thread when the job's turn comes.
    using Begin = std::function<Job()>;

    static std::shared_ptr<WorkLane> create();

    // Queues a job behind those already waiting; it begins at once when the lane is idle.
    // `post` hands the outcome back to the UI thread. A job whose worker cannot start ends
    // at once with "启动后台任务失败: {}".
    void add(app::Poster post, Begin begin);

    // Whether a job is under way (its outcome may be on its way back) and how many wait.
    bool busy() const { return running_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    WorkLane() = default;

    struct Waiting {
        app::Poster post;
        Begin begin;
    };

    void start_next();
    void finish(CommandResult outcome);

    std::deque<Waiting> waiting_;
    bool running_ = false;
    std::function<void(CommandResult)> end_; // of the job under way
};

} // namespace webview
