// The migration steps and the data dictionary of DbManager. Every step runs at every start;
// a step whose work is already done fails with a known SQLite error text, which counts as done.

#include "storage/db_manager.h"

#include "storage/schema.h"
#include "core/logger.h"
#include "core/text_checks.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <array>
#include <optional>
#include <vector>

namespace db {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::db::db_manager");
}

// Runs one statement; the error message when it fails.
std::optional<std::string> try_exec(Connection& connection, std::string_view sql) {
    // Returning the message instead of throwing lets the callers tell a step already done from a
    // real failure by its text.
    try {
        connection.exec(std::string(sql));
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// A CREATE step: its failure ends the opening.
VoidResult create_step(Connection& connection, std::string_view sql) {
    if (auto error = try_exec(connection, sql)) {
        return fail(AppError::db(*error));
    }
    return {};
}

void add_opt_tasks_columns(Connection& connection) {
    // SQLite adds a NOT NULL column to an existing table only with a non-NULL default; the rows
    // already there then read as ''.
    constexpr std::array<std::string_view, 2> definitions{"ai_client TEXT NOT NULL DEFAULT ''",
                                                          "site_url TEXT NOT NULL DEFAULT ''"};
    constexpr std::string_view table = "opt_tasks";
    for (std::string_view definition : definitions) {
        const std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition);
        const auto error = try_exec(connection, sql);
        if (!error) {
            log()->info("[迁移] {}: 新增列 {}", table, definition);
        } else if (text_checks::contains(*error, "duplicate column name") ||
                   text_checks::contains(*error, "already exists")) {
            log()->debug("[迁移] {}: 列已存在，跳过", table);
        } else {
            log()->error("[迁移] 失败: {} - {}", sql, *error);
        }
    }
}

// A legacy accounts row: where it is, and its id when that is an integer.
struct LegacyAccount {
    // Finds the row again for copying even when its id is NULL or text.
    int64_t rowid;
    std::optional<int64_t> id;
};

struct CopyCounts {
    int kept_id = 0;
    // Also counts the rows that had no integer id, beside those whose id was taken.
    int new_id = 0;
};

// Reads all rows into memory, so that the SELECT is finished before copying begins and accounts is
// dropped. Without an accounts table, preparing the SELECT throws, which is how this step ends
// once the migration has been done.
std::vector<LegacyAccount> read_legacy_accounts(Connection& connection) {
    std::vector<LegacyAccount> accounts;
    SQLite::Statement rows(connection, "SELECT rowid, id FROM accounts ORDER BY rowid");
    while (rows.executeStep()) {
        const SQLite::Column id = rows.getColumn(1);
        accounts.push_back({rows.getColumn(0).getInt64(),
                            id.isInteger() ? std::optional(id.getInt64()) : std::nullopt});
    }
    return accounts;
}

// Works in two passes: the first copies each row whose id is free, the second gives the others new
// ids. With id 1 already in the library and legacy ids 1, 2 and NULL, the first pass copies 2, the
// second copies the other two, and the result is kept_id 1 and new_id 2.
CopyCounts copy_rows(Connection& connection, const std::vector<LegacyAccount>& accounts) {

    // Shared tail of both INSERTs. NULL text becomes '' and a missing creation time becomes the
    // current local time, so none of these columns receives NULL.
    constexpr std::string_view values =
        "COALESCE(name, ''), COALESCE(site, ''), COALESCE(login_url, ''), "
        "COALESCE(pub_url, ''), COALESCE(created_at, datetime('now','localtime')) "
        "FROM accounts WHERE rowid = ?1";
    // Looks in the target table, so it also catches a second legacy row with the same id once the
    // first has been copied.
    SQLite::Statement taken(connection, "SELECT 1 FROM all_dataori_info WHERE id = ?1");
    SQLite::Statement copy_with_id(
        connection, fmt::format("INSERT INTO all_dataori_info (id, name, site, login_url, pub_url, "
                                "created_at) SELECT id, {}",
                                values));
    SQLite::Statement copy_with_new_id(
        connection, fmt::format("INSERT INTO all_dataori_info (name, site, login_url, pub_url, "
                                "created_at) SELECT {}",
                                values));

    CopyCounts counts;
    std::vector<int64_t> renumbered;
    for (const LegacyAccount& account : accounts) {
        bool id_free = false;
        if (account.id) {
            // A statement that has been stepped must be reset before SQLite accepts a new binding;
            // on the first round the reset has no effect.
            taken.reset();
            taken.bind(1, *account.id);
            id_free = !taken.executeStep();
        }
        if (!id_free) {
            renumbered.push_back(account.rowid);
            continue;
        }
        copy_with_id.reset();
        copy_with_id.bind(1, account.rowid);
        copy_with_id.exec();
        ++counts.kept_id;
    }
    // New ids come after every kept one, so they cannot take an id a later row keeps.
    for (int64_t rowid : renumbered) {
        copy_with_new_id.reset();
        copy_with_new_id.bind(1, rowid);
        copy_with_new_id.exec();
        ++counts.new_id;
    }
    return counts;
}

// Copies every accounts row into all_dataori_info and then drops accounts, all in one
// transaction: a row whose id is already taken gets a new id instead of being lost, and the
// legacy table goes only when every row was copied.
CopyCounts copy_legacy_accounts(Connection& connection) {
    // Rolls back in its destructor unless commit was reached, so an exception leaves accounts
    // whole and the next start tries again. SQLite does not nest BEGIN, so the connection must not
    // already be inside a transaction.
    SQLite::Transaction transaction(connection);
    // The statements of the copy are finalised here: DROP TABLE refuses while one is active.
    const CopyCounts counts = copy_rows(connection, read_legacy_accounts(connection));
    connection.exec("DROP TABLE accounts;");
    transaction.commit();
    return counts;
}

// Errors end here and are only logged, so the later migration steps still run. A missing table is
// the normal case once accounts has been dropped.
void migrate_legacy_accounts(Connection& connection) {
    try {
        const CopyCounts counts = copy_legacy_accounts(connection);
        log()->info("[迁移] accounts: 复制 {} 条，其中 {} 条编号已被占用，改用新编号",
                    counts.kept_id + counts.new_id, counts.new_id);
        log()->info("[迁移] 已从 accounts 迁移数据到 all_dataori_info");
    } catch (const std::exception& error) {
        const std::string message = error.what();
        if (text_checks::contains(message, "no such table")) {
            log()->debug("[迁移] accounts 表不存在，跳过迁移");
        } else {
            log()->error("[迁移] accounts → all_dataori_info 失败: {}", message);
        }
    }
}

// Destroys the values held in these columns. Each column has its own ALTER, so one that is already
// gone does not keep the others from being dropped.
void drop_legacy_data_source_columns(Connection& connection) {
    constexpr std::array<std::string_view, 3> columns{"reg_url", "account", "password"};
    for (std::string_view column : columns) {
        const std::string sql = fmt::format("ALTER TABLE all_dataori_info DROP COLUMN {}", column);
        const auto error = try_exec(connection, sql);
        if (!error) {
            log()->info("[迁移] all_dataori_info: 删除列 {}", column);
        } else if (text_checks::contains(*error, "no such column")) {
            log()->debug("[迁移] all_dataori_info: 列 {} 不存在，跳过", column);
        } else {
            log()->error("[迁移] 失败: {} - {}", sql, *error);
        }
    }
}

void add_task_data_source_login_url(Connection& connection) {
    const auto error = try_exec(
        connection, "ALTER TABLE opt_task_dataori ADD COLUMN login_url TEXT NOT NULL DEFAULT ''");
    if (!error) {
        log()->info("[迁移] opt_task_dataori: 添加列 login_url");
    } else if (text_checks::contains(*error, "duplicate column name")) {
        log()->debug("[迁移] opt_task_dataori: 列 login_url 已存在，跳过");
    } else {
        log()->error("[迁移] opt_task_dataori: 添加 login_url 失败: {}", *error);
    }
}

struct AddedColumn {
    std::string_view name;
    std::string_view definition;
};

// Steps 7 and 8: one ALTER per column, each logged with the table's own texts.
void add_columns(Connection& connection, std::string_view table,
                 std::span<const AddedColumn> columns) {
    // Table and column names are formatted into the SQL because SQLite cannot bind identifiers, so
    // they have to be constants of this code and not outside input.
    for (const AddedColumn& column : columns) {
        const auto error = try_exec(connection, fmt::format("ALTER TABLE {} ADD COLUMN {} {}",
                                                            table, column.name, column.definition));
        if (!error) {
            log()->info("[迁移] {}: 添加列 {}", table, column.name);
        } else if (text_checks::contains(*error, "duplicate column name")) {
            log()->debug("[迁移] {}: 列 {} 已存在", table, column.name);
        } else {
            log()->error("[迁移] {}: {} 失败: {}", table, column.name, *error);
        }
    }
}

// Rows older than task_id get 0, so list_contents returns them without a filter or for 0, not
// under the id of their task.
constexpr std::array<AddedColumn, 3> publish_contents_columns{{
    {"task_id", "INTEGER NOT NULL DEFAULT 0"},
    {"content", "TEXT NOT NULL DEFAULT ''"},
    {"keyword", "TEXT NOT NULL DEFAULT ''"},
}};

// Older records get data_source_id 0, so publish_record_exists does not find them when asked for a
// source with another id.
constexpr std::array<AddedColumn, 4> publish_records_columns{{
    {"data_source_id", "INTEGER NOT NULL DEFAULT 0"},
    {"data_source_name", "TEXT NOT NULL DEFAULT ''"},
    {"data_source_url", "TEXT NOT NULL DEFAULT ''"},
    {"draft_url", "TEXT NOT NULL DEFAULT ''"},
}};

void add_regression_batch_id(Connection& connection) {
    const auto error = try_exec(
        connection, "ALTER TABLE regression_task ADD COLUMN batch_id TEXT NOT NULL DEFAULT '';");
    if (!error) {
        return;
    }
    if (text_checks::contains(*error, "duplicate column name")) {
        log()->debug("[迁移] regression_task: 列 batch_id 已存在");
    } else {
        log()->error("[迁移] regression_task: batch_id 失败: {}", *error);
    }
}

} // namespace

// Only the four CREATE steps can return a failure; the column and copy steps log theirs and let
// the rest run. Order matters: opt_task_dataori, all_dataori_info and regression_task are created
// before they are altered or filled, while opt_tasks, publish_contents and publish_records must
// exist already. No transaction spans the steps, so those finished before a failure stay in place,
// and the next start goes through them again.
VoidResult DbManager::migrate(Connection& connection) {
    if (auto created = create_step(connection, schema::create_opt_task_dataori_first_form);
        !created) {
        return created;
    }
    add_opt_tasks_columns(connection);
    if (auto created = create_step(connection, schema::create_table_statement("all_dataori_info"));
        !created) {
        return created;
    }
    migrate_legacy_accounts(connection);
    drop_legacy_data_source_columns(connection);
    add_task_data_source_login_url(connection);
    add_columns(connection, "publish_contents", publish_contents_columns);
    add_columns(connection, "publish_records", publish_records_columns);
    if (auto created = create_step(connection, schema::create_regression_task_with_batch_id);
        !created) {
        return created;
    }
    add_regression_batch_id(connection);
    return create_step(connection, schema::create_table_statement("develop_task"));
}

// Takes rows about analysis_tasks as the mark of a filled dictionary: one is enough to skip the
// fill. Entries added to schema_doc_entries later therefore do not reach a database filled before,
// and the list must keep describing analysis_tasks, or every start would run the fill again.
VoidResult DbManager::fill_schema_docs(Connection& connection) {
    return catch_db_errors([&]() -> VoidResult {
        connection.exec(std::string(schema::create_schema_docs));
        SQLite::Statement count(
            connection, "SELECT COUNT(*) FROM schema_docs WHERE table_name='analysis_tasks'");
        count.executeStep();
        if (count.getColumn(0).getInt64() > 0) {
            return {};
        }
        // One transaction: a fill cut short leaves no partial dictionary behind (the next start
        // would take it as complete), and one commit instead of one per row keeps start-up quick.
        SQLite::Transaction transaction(connection);
        // OR IGNORE passes over an entry that would break a uniqueness rule, leaving the stored
        // description as it is. The count logged at the end is of entries offered, including any
        // passed over.
        SQLite::Statement insert(connection, "INSERT OR IGNORE INTO schema_docs (table_name, "
                                             "column_name, description) VALUES (?1, ?2, ?3)");
        const auto entries = schema::schema_doc_entries();
        for (const schema::SchemaDocEntry& entry : entries) {
            insert.reset();
            insert.bind(1, std::string(entry.table_name));
            insert.bind(2, std::string(entry.column_name));
            insert.bind(3, std::string(entry.description));
            insert.exec();
        }
        transaction.commit();
        log()->info("schema_docs 注释表已写入 {} 条", entries.size());
        return {};
    });
}

} // namespace db
