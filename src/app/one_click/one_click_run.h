#pragma once

#include "optimizer/optimize_types.h"
#include "app/main_window_weak.h"

#include <cstdint>
#include <memory>
#include <string>

namespace db {
class DbManager;
}

namespace app {

class MainWindow;

// "确认优化": snapshots the folders and the page's settings and runs the optimiser on a
// worker thread, whose reports reach the page through the hand-over to the UI thread.
void on_start_optimization(MainWindowWeak window, std::shared_ptr<db::DbManager> database);

// The worker thread's body: one optimiser run reporting to the window.
void optimize_thread_main(OptimizeJob job, MainWindowWeak window,
                          std::shared_ptr<db::DbManager> database);

// What the worker's reports do on the UI thread.
void append_log(MainWindow& window, const std::string& line);
void show_image_progress(MainWindow& window, const OptimizeProgress& progress);
void show_html_progress(MainWindow& window, const OptimizeProgress& progress);
void show_optimize_done(MainWindow& window);

// The end of a run: the result panel and a recorded analysis task after a success, the
// error block after a failure.
void show_optimize_result(MainWindow& window, db::DbManager& database,
                          const OptimizeResult& result);

} // namespace app
