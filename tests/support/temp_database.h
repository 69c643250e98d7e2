#pragma once

#include "storage/db_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

// A fresh program database (schema, migrations, dictionary) in a temporary folder.
class TempDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        database_ = *opened;
    }

    // Runs SQL of the test's own to arrange rows.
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

    TempDir folder_;
    std::shared_ptr<db::DbManager> database_;
};
