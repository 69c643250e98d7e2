/*
 * Carries one stage of a regression check from its arguments to a stored outcome and a reply.
 * run_regression_detect reads the request, replaces the stage's row, puts the question through
 * Chrome or the text service, and hands the answer to store_detection, which writes it and builds
 * the reply. The record id made at the start ties the steps together: the later outcomes are
 * written to that row. The database lock is taken for the row's statements and is free during the
 * slow detection, so other commands can use the database meanwhile.
 */
#include "console/regression_worker.h"

#include "automation/regression_manager.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "storage/repositories.h"

#include <fmt/format.h>

namespace webview {
namespace {

using nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::webview");
}

// Marks the stage's row failed with the message that the page receives, and says so.
void mark_failed(db::DbManager& database, std::string_view tag, std::int64_t record_id,
                 const std::string& message) {
    // The guard lives inside the lambda, so the lock is free again before the outcome is logged.
    auto marked = [&] {
        auto guard = database.lock();
        return db::repositories::mark_regression_failed(guard.connection(), record_id, message);
    }();
    if (marked) {
        log()->info("[{}] 记录 {} 已标记为失败", tag, record_id);
    } else {
        // A row that cannot be marked is logged and nothing more: the caller already holds the
        // error that the page gets.
        log()->error("[{}] 记录 {} 无法标记为失败: {}", tag, record_id, marked.error().to_string());
    }
}

// The stage's earlier rows go; the new row starts out running. Rows that cannot go stop
// the step: a second row for the stage would double it in every list.
std::expected<std::int64_t, std::string> create_stage_record(db::DbManager& database,
                                                             const RegressionRequest& request) {
    // One guard covers the three statements, so nobody else who takes this lock sees the stage
    // between the removal of its old rows and the new row in its running state.
    auto guard = database.lock();
    // The delete names a task and a stage but no batch, so running a stage again under a new batch
    // id also removes its rows from earlier batches.
    if (auto cleared = db::repositories::delete_regression_stage(guard.connection(),
                                                                 request.task_id, request.stage);
        !cleared) {
        return std::unexpected(
            fmt::format("清除本阶段旧检测记录失败: {}", cleared.error().to_string()));
    }
    auto id = db::repositories::insert_regression_task(
        guard.connection(), request.task_id, request.batch_id, request.stage, request.stage_type);
    if (!id) {
        return std::unexpected(fmt::format("创建回归检测记录失败: {}", id.error().to_string()));
    }
    if (auto running = db::repositories::mark_regression_running(guard.connection(), *id);
        !running) {
        return std::unexpected(fmt::format("更新检测状态失败: {}", running.error().to_string()));
    }
    return *id;
}

// Stores the detection's answer in the stage's row and gives the stage's reply; a failed
// detection or a row that cannot take the answer leaves the row failed.
CommandResult store_detection(db::DbManager& database, std::string_view tag,
                              const RegressionRequest& request, std::int64_t record_id,
                              const Result<std::string>& detected) {
    // The same message goes to the log, the row and the reply, so the stored error matches what
    // the page was told. The longer debug text stays in the log.
    if (!detected) {
        const std::string message = detected.error().to_string();
        log()->error("[{}] 检测失败: task_id={}, stage={}, error={}\n{}", tag, request.task_id,
                     request.stage, message, detected.error().debug_string());
        mark_failed(database, tag, record_id, message);
        return CommandResult::failure(message);
    }
    auto stored = [&] {
        auto guard = database.lock();
        return db::repositories::mark_regression_done(guard.connection(), record_id, *detected);
    }();
    // The detection worked but its answer could not be kept. The stage then counts as failed, so
    // the page does not show a completed stage that the history lacks.
    if (!stored) {
        const std::string message = fmt::format("保存检测结果失败: {}", stored.error().to_string());
        log()->error("[{}] {}", tag, message);
        mark_failed(database, tag, record_id, message);
        return CommandResult::failure(message);
    }
    log()->info("[{}] 检测完成: task_id={}, stage={}", tag, request.task_id, request.stage);
    // The answer goes out as one JSON string, unparsed. The history command parses the same text
    // from the row when it works out the verdict.
    return CommandResult::from_json(json{{"record_id", record_id},
                                         {"result", *detected},
                                         {"stage", request.stage},
                                         {"stage_type", request.stage_type},
                                         {"status", "completed"}});
}

} // namespace

// Nothing is refused here. A missing stage counts as 1, whereas regression_delete takes 0 for it,
// so a caller that leaves the argument out addresses different stages with the two commands.
RegressionRequest read_regression_request(const nlohmann::json& args) {
    return RegressionRequest{
        .task_id = command_args::integer_or(args, "task_id"),
        .batch_id = command_args::text(args, "batch_id"),
        .stage = command_args::integer_or(args, "stage", 1),
        .stage_type = command_args::text(args, "stage_type"),
        .keyword = command_args::text(args, "keyword"),
        .website = command_args::text(args, "website"),
        .ai_client = command_args::text(args, "ai_client"),
    };
}

CommandResult run_regression_detect(const RegressionHandOver& hand_over) {
    const RegressionRequest request = read_regression_request(hand_over.args);
    // The reference stays valid for the whole run because the hand-over shares ownership of the
    // database. The pointer must be set: it is used unchecked.
    db::DbManager& database = *hand_over.database;

    // The row comes before the question, so a stage that waits for its answer is already listed as
    // running. Without a row the answer would have no place to go, so no question is sent.
    auto created = create_stage_record(database, request);
    if (!created) {
        log()->error("[regression] task_id={}, stage={}: {}", request.task_id, request.stage,
                     created.error());
        return CommandResult::failure(created.error());
    }
    const std::int64_t record_id = *created;

    // Chrome needs both the wish and a port: use_cdp with chrome_port 0 goes to the text service,
    // and so does a known port without use_cdp.
    const bool through_chrome = hand_over.use_cdp && hand_over.chrome_port != 0;
    const std::string_view tag = through_chrome ? "regression_cdp" : "regression";
    // Attached for this run only; released when the run ends (the Chrome keeps running).
    std::unique_ptr<ChromeBridge> bridge;
    // Both routes assign this before store_detection reads it; a failed connection returns earlier
    // with a message of its own.
    Result<std::string> detected;
    if (through_chrome) {
        log()->info("[regression_cdp] 开始检测: task_id={}, stage={}, type={}, keyword={}, "
                    "website={}",
                    request.task_id, request.stage, request.stage_type, request.keyword,
                    request.website);
        auto attached = ChromeBridge::connect(hand_over.chrome_port, hand_over.bridge);
        // The row is already running at this point and store_detection will not be reached, so
        // this early return has to mark it failed itself.
        if (!attached) {
            const std::string message = fmt::format("连接Chrome CDP失败(port={}): {}",
                                                    hand_over.chrome_port, attached.error());
            log()->error("[regression_cdp] {}", message);
            mark_failed(database, tag, record_id, message);
            return CommandResult::failure(message);
        }
        bridge = std::move(*attached);
        detected = regression_manager::detect_via_chrome(*bridge, request.stage_type,
                                                         request.keyword, request.website,
                                                         request.ai_client, hand_over.sites);
    } else {
        log()->info("[regression] 开始检测: task_id={}, stage={}, type={}, keyword={}",
                    request.task_id, request.stage, request.stage_type, request.keyword);
        detected = regression_manager::detect_via_text_service(request.stage_type, request.keyword,
                                                               request.website, request.ai_client,
                                                               hand_over.service);
    }

    // Both routes meet here, so answers and errors are stored and reported alike, apart from the
    // log tag.
    return store_detection(database, tag, request, record_id, detected);
}

void regression_thread_main(const RegressionHandOver& hand_over, const ReplyLater& reply) {
    reply(run_regression_detect(hand_over));
}

} // namespace webview
