/*
 * Runs the optimiser for the one-click page and shows how the run goes. The start handler checks
 * the folders, copies the page's settings into a job on the UI thread and starts a detached
 * worker. The worker talks to the page only through a sink, which wraps each report in a closure
 * and posts it to the window, where a show function sets the properties. The final report ends the
 * busy state, and after a success it also records the run in the database. If the worker cannot
 * start, the handler calls that same final step directly with a failed result, so both endings
 * share one path.
 */
#include "app/one_click/one_click_run.h"

#include "app/main_window.h"
#include "app/one_click/one_click_texts.h"
#include "app/one_click/progress_texts.h"
#include "app/ui_handover.h"
#include "core/size_text.h"
#include "core/thread_start.h"
#include "optimizer/optimizer.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <fmt/format.h>
#include <system_error>

namespace app {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Carries each report of the run to the UI thread, in the order the run makes them.
class WindowOptimizeSink final : public OptimizeSink {
public:
    WindowOptimizeSink(MainWindowWeak window, std::shared_ptr<db::DbManager> database)
        : window_(std::move(window)), database_(std::move(database)) {}

    // The text is moved into the closure, so the report owns its data: the closure runs later on
    // the UI thread, while the worker has already gone on and its own argument no longer exists.
    // The progress reports below do the same.
    void log_line(std::string line) override {
        post_to_window(window_,
                       [line = std::move(line)](MainWindow& shown) { append_log(shown, line); });
    }

    void image_progress(OptimizeProgress progress) override {
        post_to_window(window_, [progress = std::move(progress)](MainWindow& shown) {
            show_image_progress(shown, progress);
        });
    }

    void html_progress(OptimizeProgress progress) override {
        post_to_window(window_, [progress = std::move(progress)](MainWindow& shown) {
            show_html_progress(shown, progress);
        });
    }

    void done() override { post_to_window(window_, show_optimize_done); }

    // The closure takes its own share of the database manager. The sink lives on the worker's
    // stack and may be gone before the UI thread gets to this last report, and the share keeps the
    // manager alive until the run has been recorded.
    void result(OptimizeResult result) override {
        post_to_window(window_,
                       [result = std::move(result), database = database_](MainWindow& shown) {
                           show_optimize_result(shown, *database, result);
                       });
    }

private:
    MainWindowWeak window_;
    std::shared_ptr<db::DbManager> database_;
};

// Reads the window's properties, so it belongs on the UI thread, before the worker starts. The job
// then holds plain values, and edits made on the page during the run do not reach it.
OptimizeJob job_from(const MainWindow& window) {
    OptimizeJob job;
    job.input_dir = std::filesystem::path(window.get_input_dir().toStdString());
    job.output_dir = std::filesystem::path(window.get_output_dir().toStdString());
    job.output_format = window.get_output_format().toStdString();
    job.site_url = window.get_site_url().toStdString();
    // This limit and the inlining of small images are fixed here, not read from the window.
    job.inline_threshold = 2048;
    job.generate_responsive = window.get_generate_responsive();
    job.seo_enhancement = window.get_seo_enhancement();
    job.inline_small_images = true;
    job.image_quality = quality_byte(window.get_image_quality());
    job.record_input_dir = window.get_input_dir().toStdString();
    return job;
}

// Only a successful run is recorded; a failed write changes nothing the user sees.
void record_run(db::DbManager& database, const std::string& input_dir, const OptimizeStats& stats) {
    // One guard covers both statements and is held until the function returns, so the task is
    // created and completed under a single hold of the lock. Without an id from the first
    // statement there is no row to complete, and the second is skipped.
    auto guard = database.lock();
    const auto id = db::repositories::create_analysis_task(guard.connection(), input_dir, "");
    if (id) {
        (void)db::repositories::complete_analysis_task(
            guard.connection(), *id, static_cast<double>(stats.seo_score),
            static_cast<std::int64_t>(stats.pages_found));
    }
}

} // namespace

void on_start_optimization(MainWindowWeak window, std::shared_ptr<db::DbManager> database) {
    MainWindow& shown = window.upgrade();
    // Both folder checks come before any other change: a refused start sets only the status text
    // and leaves the step and the busy flag as they were.
    if (shown.get_input_dir().isEmpty()) {
        shown.set_status_text(QStringLiteral("请先选择输入目录"));
        return;
    }
    if (shown.get_output_dir().isEmpty()) {
        shown.set_status_text(QStringLiteral("请先选择输出目录"));
        return;
    }
    OptimizeJob job = job_from(shown);
    // The page enters its running state before the start is attempted, because a failed start
    // calls the final step at once, and that step must be the last to set the step, busy flag and
    // status.
    shown.set_seo_step(3);
    shown.set_optimize_busy(true);
    shown.set_status_text(QStringLiteral("处理中..."));
    // Copied before the job is moved into the worker's arguments; the catch branch still needs the
    // folder then.
    const std::string record_input_dir = job.record_input_dir;
    try {
        thread_start::start(optimize_thread_main, std::move(job), window, database).detach();
    } catch (const std::system_error& error) {
        // Without a worker the page would wait in step 3 for ever: end the run as failed.
        const OptimizeResult failed{
            fail(AppError::general(fmt::format("无法启动优化线程: {}", error.what()))),
            record_input_dir};
        show_optimize_result(shown, *database, failed);
    }
}

void optimize_thread_main(OptimizeJob job, MainWindowWeak window,
                          std::shared_ptr<db::DbManager> database) {
    // The sink stays on this stack for the whole run, so the optimiser can use it by reference
    // until it returns.
    WindowOptimizeSink sink(std::move(window), std::move(database));
    run_optimize(std::move(job), sink);
}

// Adds the line to the end of the present text as it comes, with no line break of its own.
void append_log(MainWindow& window, const std::string& line) {
    window.set_log_text(window.get_log_text() + text(line));
}

void show_image_progress(MainWindow& window, const OptimizeProgress& progress) {
    const auto display = image_progress_display(progress.index, progress.total, progress.file_name);
    window.set_optimize_progress_text(text(display.text));
    window.set_image_progress(display.stage);
    window.set_optimize_progress(display.overall);
}

// The stage share is not used here: pages move the run's bar and the text, and the image bar keeps
// the value of its last image.
void show_html_progress(MainWindow& window, const OptimizeProgress& progress) {
    const auto display = html_progress_display(progress.index, progress.total, progress.file_name);
    window.set_optimize_progress_text(text(display.text));
    window.set_optimize_progress(display.overall);
}

// The page stage takes the bar no further than 0.95 when its index reaches the total; this fills
// the rest.
void show_optimize_done(MainWindow& window) {
    window.set_optimize_progress(1.0);
}

// Runs on the UI thread and is the one place that clears the busy flag, first of all and for both
// outcomes. A failure goes back to step 0 and leaves the result fields alone; a success fills them
// before step 4 is set.
void show_optimize_result(MainWindow& window, db::DbManager& database,
                          const OptimizeResult& result) {
    window.set_optimize_busy(false);
    const std::string old_log = window.get_log_text().toStdString();
    if (!result.outcome) {
        window.set_seo_step(0);
        window.set_action_button_text(QStringLiteral("开始优化"));
        window.set_status_text(QStringLiteral("失败"));
        window.set_log_text(text(optimize_error_log(old_log, result.outcome.error())));
        return;
    }
    const OptimizeStats& stats = *result.outcome;
    record_run(database, result.record_input_dir, stats);

    window.set_result_original_size(text(size_text(stats.source_size)));
    window.set_result_new_size(text(size_text(stats.new_size)));
    window.set_result_saved_percent(text(saved_percent_text(stats.source_size, stats.new_size)));
    window.set_result_score(text(capped_score_text(stats.seo_score)));
    window.set_result_image_count(QString::number(stats.images_found));
    window.set_result_alt_count(QString::number(stats.alts_added));
    // The scan counted the files of the same walk, so its total is these two added up.
    window.set_result_processed_count(window_count(stats.items_processed));
    window.set_result_skipped_count(window_count(stats.items_skipped));
    // The empty text matters too: it removes the note that an earlier run may have left in the
    // panel.
    window.set_result_kept_sources_note(
        stats.sources_kept > 0 ? text(kept_sources_note(stats.sources_kept, stats.kept_named_by))
                               : QString());

    window.set_seo_step(4);
    window.set_action_button_text(QStringLiteral("开始优化"));
    window.set_status_text(QStringLiteral("完成"));
    // The log gets the score uncapped, unlike the panel: a score of 120 reads 100 in the panel and
    // 120 in the log.
    window.set_log_text(text(optimize_done_log(old_log, {.pages = stats.pages_found,
                                                         .images = stats.images_found,
                                                         .alts_added = stats.alts_added,
                                                         .score = stats.seo_score})));
}

} // namespace app
