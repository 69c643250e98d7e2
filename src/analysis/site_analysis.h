#pragma once

#include "storage/db_manager.h"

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
};

// The report as JSON text (keys of every object in ascending order), or the message of the
// step that failed ("读取文件失败: ..." and alike). The pages are read and analysed first,
// without the database lock; the lock is held only while the task and its rows are written.
// A run that fails after its task row was written leaves the task "failed" with the rows
// written so far.
std::expected<std::string, std::string> start_analysis(db::DbManager& database,
                                                       const std::string& input_dir,
                                                       const std::string& site_url,
                                                       const AnalysisSettings& settings = {});

} // namespace seo_analyzer
