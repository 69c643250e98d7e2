#pragma once

#include <span>
#include <string_view>

// The database's schema as data: the creation batch, the legacy table forms that the
// migrations still name, and the data dictionary.
namespace db::schema {

// The 14 "CREATE TABLE IF NOT EXISTS" statements and then the 5 "CREATE INDEX IF NOT EXISTS"
// statements, in the order they run at every start.
std::span<const std::string_view> creation_batch();

// The creation statement of one table of the batch (as it appears in the batch).
std::string_view create_table_statement(std::string_view table_name);

// Legacy creation forms kept by the migrations: opt_task_dataori without login_url, and
// regression_task with batch_id as its second column.
extern const std::string_view create_opt_task_dataori_first_form;
extern const std::string_view create_regression_task_with_batch_id;

// The data dictionary table.
extern const std::string_view create_schema_docs;

// One entry of the data dictionary; an empty column_name describes the table itself.
struct SchemaDocEntry {
    std::string_view table_name;
    std::string_view column_name;
    std::string_view description;
};

// The 134 dictionary entries: per table of the batch, the table, then its columns in order.
std::span<const SchemaDocEntry> schema_doc_entries();

} // namespace db::schema
