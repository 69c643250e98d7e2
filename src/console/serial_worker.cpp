#include "console/serial_worker.h"

#include "console/host_routes.h"

namespace webview {

std::shared_ptr<SerialWorker> SerialWorker::create() {
    return std::shared_ptr<SerialWorker>(new SerialWorker());
}

std::optional<CommandResult> SerialWorker::add(std::function<void()> job) {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) {
        return std::nullopt;
    }
    // The lock is held while the thread starts: it waits for it before taking a job, and a
    // refusal drops only this job, the one queued.
    auto refused = start_worker([self = shared_from_this()] { self->drain(); });
    if (refused) {
        jobs_.pop_back();
        return refused;
    }
    draining_ = true;
    return std::nullopt;
}

void SerialWorker::drain() {
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                draining_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace webview
