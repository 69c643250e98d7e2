#pragma once

#include "core/command_result.h"
#include "storage/db_manager.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

// The records of the regression check: each stage of each run (batch) leaves one row, which
// these commands list, read, delete and group into batches for the history dialog. Each
// holds the database lock for its own statements only.
namespace webview {

// The rows of task `task_id`, newest first, as RegressionTask objects.
CommandResult regression_list(const nlohmann::json& args, db::DbManager& database);
// The row `id`.
CommandResult regression_get(const nlohmann::json& args, db::DbManager& database);
// Removes the rows of stage `stage` (0 when missing) in every batch of task `task_id`.
CommandResult regression_delete(const nlohmann::json& args, db::DbManager& database);
// {"list", "page", "page_size", "total"}: the task's batches, newest first, one page of them
// (page 1 and 10 per page unless given).
CommandResult regression_history(const nlohmann::json& args, db::DbManager& database);

// The window [first, end) of page `page` with `page_size` items out of `total`; nothing when
// the page is out of range or its position is beyond what a 64-bit count holds.
struct PageWindow {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
std::optional<PageWindow> page_window(std::int64_t page, std::int64_t page_size,
                                      std::int64_t total);

} // namespace webview
