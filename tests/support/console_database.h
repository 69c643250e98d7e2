#pragma once

#include "core/command_result.h"
#include "support/temp_database.h"

#include <nlohmann/json.hpp>

// A fresh program database for tests of web-console commands.
class ConsoleDatabase : public TempDatabase {
protected:
    // The reply of a successful command parsed, or a test failure.
    static nlohmann::json reply_of(const CommandResult& result) {
        EXPECT_TRUE(result.ok()) << result;
        return result.ok() ? nlohmann::json::parse(result.json_text()) : nlohmann::json();
    }
};
