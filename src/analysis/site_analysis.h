#pragma once

#include "storage/db_manager.h"
#include "storage/short_transactions.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

// The site analysis run: scores every page of a local site folder, stores pages, keywords and
// suggestions under one analysis task and answers with the report.
namespace seo_analyzer {

// The report's time stamp source; tests pass a fixed time.
using ReportClock = std::function<std::chrono::system_clock::time_point()>;

struct AnalysisSettings {
    ReportClock clock = [] { return std::chrono::system_clock::now(); };
    // Threads that read and analyse pages while the caller waits; 0: one per processor core.
    unsigned worker_threads = 0;
    // How long one transaction of the run's writes should take.
    std::chrono::milliseconds write_budget = db::transaction_budget;
};

// The report as JSON text (keys of every object in ascending order), or the message of the
// step that failed ("读取文件失败: ..." and alike). The pages are read and analysed first,
// without the database lock; then the task and its rows are written a few pages per short
// transaction. The task is seen only once all its rows are there: a run that fails leaves
// neither a task nor rows.
std::expected<std::string, std::string> start_analysis(db::DbManager& database,
                                                       const std::string& input_dir,
                                                       const std::string& site_url,
                                                       const AnalysisSettings& settings = {});

} // namespace seo_analyzer
