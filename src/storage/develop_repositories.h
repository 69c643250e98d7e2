#pragma once

#include "core/error.h"
#include "storage/connection.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string>
#include <vector>

// The develop records (table develop_task): one data source's way from keyword to article.
// Each function takes the locked connection; failures are `AppError::Db`.
namespace db {

struct DevelopTask {
    int64_t id = 0;
    int64_t task_id = 0;
    int64_t data_source_id = 0;
    std::string keyword;
    std::string inspiration;
    std::string article_title;
    std::string article_content;
    std::string deai_content;
    std::string status;
    std::string publish_result;
    std::string created_at;
    std::string updated_at;

    static Result<DevelopTask> from_row(const SQLite::Statement& row);
};

namespace repositories {

Result<int64_t> count_develop_records(Connection& connection, int64_t task_id,
                                      int64_t data_source_id);
// A record with status "inspiration"; returns its id.
Result<int64_t> insert_develop_record(Connection& connection, int64_t task_id,
                                      int64_t data_source_id, const std::string& keyword);
// The task's records by id ascending.
Result<std::vector<DevelopTask>> list_develop_records(Connection& connection, int64_t task_id);
VoidResult delete_develop_record(Connection& connection, int64_t id);

// What the article steps store. Each returns how many rows it changed: 0 when no record has
// the id.

// The idea text; the status stays as it is.
Result<int64_t> store_develop_inspiration(Connection& connection, int64_t id,
                                          const std::string& inspiration);

// The written article; status 'written'.
Result<int64_t> store_develop_article(Connection& connection, int64_t id, const std::string& title,
                                      const std::string& content);

// The article without its machine-written flavour; status 'deai'.
Result<int64_t> store_develop_deai(Connection& connection, int64_t id,
                                   const std::string& deai_content);

} // namespace repositories
} // namespace db
