#pragma once

#include "core/command_result.h"
#include "storage/db_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

// A fresh program database in a temporary folder, for tests of web-console commands.
class ConsoleDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        database_ = *opened;
    }

    // Runs SQL of the test's own to arrange or inspect rows.
    void exec(const std::string& sql) { database_->lock()->exec(sql); }

    // The first column of the first row as text ("NULL" for a NULL).
    std::string query_text(const std::string& sql) {
        auto guard = database_->lock();
        SQLite::Statement query(guard.connection(), sql);
        if (!query.executeStep()) {
            return "<no row>";
        }
        return query.getColumn(0).isNull() ? "NULL" : query.getColumn(0).getString();
    }

    // The reply of a successful command parsed, or a test failure.
    static nlohmann::json reply_of(const CommandResult& result) {
        EXPECT_TRUE(result.ok()) << result;
        return result.ok() ? nlohmann::json::parse(result.json_text()) : nlohmann::json();
    }

    TempDir folder_;
    std::shared_ptr<db::DbManager> database_;
};
