#pragma once

#include "automation/ai_cdp.h"
#include "automation/chrome_bridge.h"
#include "automation/develop_manager.h"
#include "console/ipc_channel.h"
#include "storage/db_manager.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

// One stage of the regression check, run on a worker of its own: the stage's row in
// regression_task, the question put to a chat site in Chrome or to the text service, and the
// stored answer or error.
namespace webview {

// The arguments of regression_detect. The page's "apiUrl" is not read: requests go to the
// configured text service only.
struct RegressionRequest {
    std::int64_t task_id = 0;
    std::string batch_id;
    std::int64_t stage = 1;
    std::string stage_type;
    std::string keyword;
    std::string website;
    std::string ai_client;
};

RegressionRequest read_regression_request(const nlohmann::json& args);

// What a stage's worker takes along: copies of the request, the token and the Chrome debug
// port as they were when the page asked (0: no Chrome made ready), the shared database, and
// how to reach Chrome and its chat sites. The request id and the view travel in the worker's
// reply.
struct RegressionHandOver {
    nlohmann::json args;
    develop_manager::TextServiceTarget service;
    std::shared_ptr<db::DbManager> database;
    std::uint16_t chrome_port = 0;
    bool use_cdp = false;
    ChromeBridgeSettings bridge;
    AiSiteUrls sites;
};

// Runs one stage: {"record_id", "result", "stage", "stage_type", "status": "completed"}, or
// the failure's message. A stage that does not complete ends with its row failed (status 3)
// and the message stored; the database is locked only around the row's statements.
CommandResult run_regression_detect(const RegressionHandOver& hand_over);

// A worker's whole life: runs the stage and answers through `reply`, exactly once.
void regression_thread_main(const RegressionHandOver& hand_over, const ReplyLater& reply);

} // namespace webview
