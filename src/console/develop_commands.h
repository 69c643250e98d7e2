#pragma once

#include "automation/develop_manager.h"
#include "console/ipc_channel.h"
#include "storage/db_manager.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The four article steps of the workbench. Each is one request to the text service, run on
// a worker of its own; the first three store their result in the task's develop record.
namespace webview {

// The arguments of the four step commands. The page's "apiUrl" is not read: requests go to
// the configured text service only.
struct DevelopRequest {
    std::int64_t task_id = 0;    // only in log lines
    std::int64_t develop_id = 0; // the develop_task row to update
    std::string ai_client;       // read, not used: the steps always ask one model
    std::string req_type;        // the request kind; its default depends on the command
    std::string keyword;
    std::string site_url;
    std::string website;
    std::string inspiration;
    std::string oridata;
    std::string article_content;
    std::string old_text;
    std::string tag_type = "NO-AI";
};

DevelopRequest read_develop_request(std::string_view cmd, const nlohmann::json& args);

// What a step's worker takes along: copies of the request and the token, the shared
// database. The request id and the view travel in the worker's reply.
struct DevelopHandOver {
    std::string cmd;
    nlohmann::json args;
    develop_manager::TextServiceTarget service;
    std::shared_ptr<db::DbManager> database;
};

// Each step: {"inspiration"}, {"content", "title"}, {"deai_content"}, {"new_text"}, or the
// step's failure ("找灵感失败: {}", "写文章失败: {}", "去AI味失败: {}", "自动修改失败: {}",
// or a storing failure). The database is locked for the one UPDATE only.
CommandResult develop_find_inspiration(db::DbManager& database, const DevelopRequest& request,
                                       const develop_manager::TextServiceTarget& service);
CommandResult develop_write_article(db::DbManager& database, const DevelopRequest& request,
                                    const develop_manager::TextServiceTarget& service);
CommandResult develop_remove_ai(db::DbManager& database, const DevelopRequest& request,
                                const develop_manager::TextServiceTarget& service);
CommandResult develop_auto_fix(const DevelopRequest& request,
                               const develop_manager::TextServiceTarget& service);

// The step named by the command, or "未知命令".
CommandResult run_develop_command(const DevelopHandOver& hand_over);

// A worker's whole life: runs the step and answers through `reply`, exactly once.
void develop_thread_main(const DevelopHandOver& hand_over, const ReplyLater& reply);

// The rewrite prompts of the auto-fix step; "{}" is the trimmed passage.
extern const std::string_view AUTO_FIX_AI_PROMPT;
extern const std::string_view AUTO_FIX_BRING_PROMPT;

} // namespace webview
