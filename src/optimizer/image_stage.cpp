/*
 * Converts the planned images on several threads while the calling thread alone touches the sink,
 * the counters and the map. Workers claim task indexes from a shared counter and put each result
 * into the slot of that index. The caller takes the slots in ascending order, so a slow early
 * image holds back the reports of later ones that are already done.
 */
#include "optimizer/image_stage.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "core/thread_start.h"

#include <algorithm>
#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <thread>

namespace app {
namespace {

// Finished conversions waiting to be reported in list order.
class OrderedResults {
public:
    explicit OrderedResults(size_t count) : slots_(count) {}

    void put(size_t index, ImageConversion conversion) {
        {
            std::lock_guard lock(mutex_);
            slots_[index] = std::move(conversion);
        }
        ready_.notify_all();
    }

    // Blocks until the slot is filled, or returns at once if put came first. Each index can be
    // taken once: the slot is emptied, and a second take would wait forever.
    ImageConversion take(size_t index) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[index].has_value(); });
        ImageConversion conversion = std::move(*slots_[index]);
        slots_[index].reset();
        return conversion;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<ImageConversion>> slots_;
};

void apply(const ImageTask& task, ImageConversion conversion, OptimizeSink& sink,
           OptimizeStats& stats, ImageMap& image_map) {
    if (conversion.converted) {
        ++stats.images_converted;
        stats.source_size += conversion.source_size;
        stats.new_size += conversion.written_size;
        stats.files_written += conversion.webp_count;
        ++stats.items_processed;
    } else {
        ++stats.items_skipped;
    }
    if (conversion.map_entry) {
        image_map.insert(task.entry.relative, std::move(*conversion.map_entry));
    }
    for (auto& line : conversion.log_lines) {
        sink.log_line(std::move(line));
    }
    if (!conversion.decode_failure.empty()) {
        logger::get("corvane::app")
            ->warn("[图片] 无法解码 {}: {}", text_checks::escape_controls(task.entry.relative),
                   conversion.decode_failure);
    }
}

} // namespace

void run_image_stage(const std::vector<ImageEntry>& images, const ImageSettings& settings,
                     OptimizeSink& sink, OptimizeStats& stats, ImageMap& image_map,
                     unsigned workers) {
    const std::vector<ImageTask> tasks = plan_image_tasks(images, settings);
    if (workers == 0) {
        workers = std::max(1u, std::thread::hardware_concurrency());
    }
    // With 3 tasks and 8 cores this starts 3 threads; with no tasks it starts none and the
    // reporting loop is skipped too.
    workers = static_cast<unsigned>(std::min<size_t>(workers, tasks.size()));

    OrderedResults results(tasks.size());
    std::mutex next_mutex;
    size_t next_task = 0;
    auto work = [&] {
        for (;;) {
            size_t index;
            {
                // The lock covers only the claim, so conversions run in parallel; checking and
                // advancing under one lock keeps two workers from getting the same index.
                std::lock_guard lock(next_mutex);
                if (next_task == tasks.size()) {
                    return;
                }
                index = next_task++;
            }
            results.put(index, convert_image(tasks[index], settings));
        }
    };
    // Declared after the results, the mutex and the lambda, so if an exception leaves this
    // function the threads are joined before what they use is destroyed.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        threads.push_back(thread_start::start_joined(work));
    }
    const std::uint64_t total = tasks.size();
    for (size_t index = 0; index < tasks.size(); ++index) {
        sink.image_progress({tasks[index].entry.relative, index + 1, total});
        apply(tasks[index], results.take(index), sink, stats, image_map);
    }
    // Joins the workers, so that they have released their memory before the trim.
    threads.clear();
    // The workers' decoded pictures were freed, but the allocator keeps much of that memory
    // for reuse; a desktop program that converted a few hundred photos should give it back.
    malloc_trim(0);
}

} // namespace app
