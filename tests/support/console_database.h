#pragma once

#include "console/command_table.h"
#include "core/command_result.h"
#include "settings/config_manager.h"
#include "settings/token_cell.h"
#include "support/temp_database.h"

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

// A fresh program database and the main command table over it, for tests of web-console
// commands through the real handler.
class ConsoleDatabase : public TempDatabase {
protected:
    void SetUp() override {
        TempDatabase::SetUp();
        context_.database = database_;
        context_.config_manager = std::make_shared<ConfigManager>(folder_.path(), database_);
        context_.api_token = std::make_shared<app::TokenCell>(app::TokenCell{"tok-secret"});
        context_.text_service_url = "http://127.0.0.1:9/unused";
    }

    // The command's answer, whether it comes at once or later from a worker (10 s at most).
    CommandResult run(std::string_view cmd, const nlohmann::json& args) {
        auto later = std::make_shared<std::promise<CommandResult>>();
        std::future<CommandResult> answer = later->get_future();
        const webview::CommandCall call{
            cmd, args, context_, [later](CommandResult result) { later->set_value(result); }};
        if (auto now = webview::handle_command(table_, call)) {
            return *now;
        }
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return CommandResult::failure("<no answer>");
        }
        return answer.get();
    }

    // The reply of a successful command parsed, or a test failure.
    static nlohmann::json reply_of(const CommandResult& result) {
        EXPECT_TRUE(result.ok()) << result;
        return result.ok() ? nlohmann::json::parse(result.json_text()) : nlohmann::json();
    }

    webview::IpcContext context_;
    webview::CommandTable table_ = webview::default_command_table();
};
