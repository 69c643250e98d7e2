#include "console/regression_commands.h"

#include "core/command_args.h"
#include "storage/repositories.h"

#include <algorithm>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace webview {
namespace {

using db::RegressionTask;
using nlohmann::json;

constexpr std::int64_t default_history_page_size = 10;

std::optional<std::int64_t> positive(const json& args, std::string_view key) {
    const auto value = command_args::integer(args, key);
    return value && *value >= 1 ? value : std::nullopt;
}

// The rows of the task `task_id` (newest first), or the failure to answer with.
std::expected<std::vector<RegressionTask>, CommandResult>
task_rows(const json& args, db::DbManager& database, std::string_view failure_prefix) {
    const auto task_id = positive(args, "task_id");
    if (!task_id) {
        return std::unexpected(CommandResult::failure("任务ID无效"));
    }
    auto rows = [&] {
        auto guard = database.lock();
        return db::repositories::list_regression_tasks(guard.connection(), *task_id);
    }();
    if (!rows) {
        return std::unexpected(CommandResult::failure(failure_prefix, rows.error()));
    }
    return std::move(*rows);
}

std::string list_text(const std::vector<RegressionTask>& rows) {
    std::string text = "[";
    for (const RegressionTask& row : rows) {
        if (text.size() > 1) {
            text += ',';
        }
        text += row.serialize();
    }
    return text + "]";
}

// Whether the object's "success" is the JSON true.
bool succeeded(const json& object) {
    const auto success = object.find("success");
    return success != object.end() && success->is_boolean() && success->get<bool>();
}

// A stage's entry in the history: what its row says about its state and its findings. A
// done stage's result is read as the regression page reads the answer when it arrives, so
// both show the same verdict: passed on a JSON true, at the top or in a "content" object
// that holds the answer one level down; the findings are the texts of the list in
// "content", or in that object's "content".
json stage_entry(const RegressionTask& row) {
    json entry = {{"status", "pending"},
                  {"pass", false},
                  {"content", json::array()},
                  {"stage_type", row.stage_type}};
    if (row.status == 3) {
        entry["status"] = "failed";
    } else if (row.status == 2) {
        entry["status"] = "completed";
        const json result = json::parse(row.result, nullptr, false);
        if (!result.is_object()) {
            return entry;
        }
        bool pass = succeeded(result);
        const json* findings = nullptr;
        if (const auto content = result.find("content"); content != result.end()) {
            if (content->is_array()) {
                findings = &*content;
            } else if (content->is_object()) {
                pass = pass || succeeded(*content);
                const auto nested = content->find("content");
                if (nested != content->end() && nested->is_array()) {
                    findings = &*nested;
                }
            }
        }
        entry["pass"] = pass;
        if (findings != nullptr) {
            for (const json& finding : *findings) {
                if (finding.is_string()) {
                    entry["content"].push_back(finding);
                }
            }
        }
    }
    return entry;
}

json batch_object(const std::vector<RegressionTask>& rows) {
    json batch = {{"batch_id", ""}, {"time", rows.front().created_at}, {"stages", json::object()}};
    for (const RegressionTask& row : rows) {
        if (batch["batch_id"] == "" && !row.batch_id.empty()) {
            batch["batch_id"] = row.batch_id;
        }
        // Two rows of one stage: the later one (the older row) stays.
        batch["stages"]["stage_" + std::to_string(row.stage)] = stage_entry(row);
    }
    return batch;
}

// The rows in batches: by batch id, or by creation time for rows written before batches
// existed; each batch in stage order, the batches newest first.
std::vector<std::vector<RegressionTask>> batches_of(std::vector<RegressionTask> rows) {
    std::map<std::string, std::vector<RegressionTask>> groups;
    for (RegressionTask& row : rows) {
        const std::string key = row.batch_id.empty() ? row.created_at : row.batch_id;
        groups[key].push_back(std::move(row));
    }
    std::vector<std::vector<RegressionTask>> batches;
    for (auto& [key, group] : groups) {
        std::ranges::stable_sort(group, {}, &RegressionTask::stage);
        batches.push_back(std::move(group));
    }
    std::ranges::stable_sort(
        batches, std::ranges::greater{},
        [](const auto& batch) -> const std::string& { return batch.front().created_at; });
    return batches;
}

} // namespace

std::optional<PageWindow> page_window(std::int64_t page, std::int64_t page_size,
                                      std::int64_t total) {
    if (page < 1 || page_size < 1) {
        return std::nullopt;
    }
    std::int64_t first = 0;
    if (__builtin_mul_overflow(page - 1, page_size, &first) || first >= total) {
        return std::nullopt;
    }
    std::int64_t end = 0;
    if (__builtin_mul_overflow(page, page_size, &end) || end > total) {
        end = total;
    }
    return PageWindow{.first = first, .end = end};
}

CommandResult regression_list(const json& args, db::DbManager& database) {
    auto rows = task_rows(args, database, "查询回归检测列表失败: ");
    return rows ? CommandResult::success(list_text(*rows)) : rows.error();
}

CommandResult regression_get(const json& args, db::DbManager& database) {
    const auto id = positive(args, "id");
    if (!id) {
        return CommandResult::failure("记录ID无效");
    }
    auto row = [&] {
        auto guard = database.lock();
        return db::repositories::get_regression_task(guard.connection(), *id);
    }();
    if (!row) {
        return CommandResult::failure("查询回归检测记录失败: ", row.error());
    }
    if (!*row) {
        return CommandResult::failure("记录不存在");
    }
    return CommandResult::success((*row)->serialize());
}

CommandResult regression_delete(const json& args, db::DbManager& database) {
    const auto task_id = positive(args, "task_id");
    if (!task_id) {
        return CommandResult::failure("任务ID无效");
    }
    const std::int64_t stage = command_args::integer_or(args, "stage", 0);
    auto deleted = [&] {
        auto guard = database.lock();
        return db::repositories::delete_regression_stage(guard.connection(), *task_id, stage);
    }();
    if (!deleted) {
        return CommandResult::failure("删除回归检测记录失败: ", deleted.error());
    }
    return CommandResult::empty();
}

CommandResult regression_history(const json& args, db::DbManager& database) {
    const std::int64_t page = command_args::integer_or(args, "page", 1);
    const std::int64_t page_size =
        command_args::integer_or(args, "page_size", default_history_page_size);
    auto rows = task_rows(args, database, "查询历史记录失败: ");
    if (!rows) {
        return rows.error();
    }
    const auto batches = batches_of(std::move(*rows));
    const auto total = static_cast<std::int64_t>(batches.size());
    json list = json::array();
    if (const auto window = page_window(page, page_size, total)) {
        for (std::int64_t index = window->first; index < window->end; ++index) {
            list.push_back(batch_object(batches[static_cast<std::size_t>(index)]));
        }
    }
    return CommandResult::from_json(
        json{{"total", total}, {"page", page}, {"page_size", page_size}, {"list", list}});
}

} // namespace webview
