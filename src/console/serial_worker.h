#pragma once

#include "core/command_result.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace webview {

// Work that must keep the order in which it was handed over, and must not hold the UI thread:
// the pages' database commands. The jobs run one after the other on one worker thread, which
// starts when work arrives and ends when none is left. Unlike a WorkLane, a job does not come
// back to the UI thread before the next one begins: each answers from the worker itself, and
// since the answers travel the same way, they reach the UI thread in the same order.
class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
public:
    static std::shared_ptr<SerialWorker> create();

    // Queues `job` behind those already waiting; any thread. When no worker thread can be
    // started, `job` is dropped and the failure "启动后台任务失败: {}" is returned for the
    // caller to answer with.
    std::optional<CommandResult> add(std::function<void()> job);

private:
    SerialWorker() = default;

    // On the worker: runs the jobs until none is left.
    void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false; // a worker thread is running the jobs
};

} // namespace webview
