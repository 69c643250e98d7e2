#include "console/work_lane.h"

#include "console/host_routes.h"

namespace webview {

std::shared_ptr<WorkLane> WorkLane::create() {
    return std::shared_ptr<WorkLane>(new WorkLane());
}

void WorkLane::add(app::Poster post, Begin begin) {
    if (!post) {
        begin().end(CommandResult::failure("后台任务无法回到界面线程"));
        return;
    }
    waiting_.push_back(Waiting{std::move(post), std::move(begin)});
    start_next();
}

void WorkLane::start_next() {
    while (!running_ && !waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        Job job = next.begin();
        running_ = true;
        end_ = std::move(job.end);
        // The outcome finds the lane through a weak handle: once the lane is gone (the
        // program is closing) it is dropped, and the job's end went with the lane.
        auto refused = start_worker(
            [work = std::move(job.work), post = std::move(next.post), lane = weak_from_this()] {
                post([outcome = work(), lane]() mutable {
                    if (const auto alive = lane.lock()) {
                        alive->finish(std::move(outcome));
                    }
                });
            });
        if (refused) {
            finish(std::move(*refused));
        }
    }
}

void WorkLane::finish(CommandResult outcome) {
    auto end = std::move(end_);
    end_ = nullptr;
    running_ = false;
    if (end) {
        end(std::move(outcome));
    }
    start_next();
}

} // namespace webview
