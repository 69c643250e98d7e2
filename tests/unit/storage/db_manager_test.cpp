/*
 * Opens database files through DbManager::open and reads back what that leaves behind: tables,
 * indexes, dictionary rows, migrated data and log lines. Where a test needs an older or damaged
 * state, it prepares the file first, closes it, and then opens it through DbManager. Queries run
 * under the guard from lock(), with query_texts, query_count and table_columns turning results
 * into plain values to compare. The later tests cover foreign keys, a path that cannot be opened,
 * the order in which threads get the lock, and the removal of hidden tasks on opening.
 */
#include "storage/db_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <re2/re2.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using Columns = std::vector<std::string>;

// SQLite reports a default expression without the parentheses it was declared in: DEFAULT
// (datetime('now','localtime')) in a CREATE TABLE comes back as the text used here.
const std::string now = "DEFAULT datetime('now','localtime')";

// The columns of every table of a file created by the program, as PRAGMA table_info shows
// them: name, type, NOT NULL, default and primary key.
const std::map<std::string, Columns> expected_tables = {
    {"analysis_tasks",
     {"id INTEGER PK", "input_dir TEXT NOT NULL", "site_url TEXT NOT NULL DEFAULT ''",
      "total_score REAL NOT NULL DEFAULT 0", "page_count INTEGER NOT NULL DEFAULT 0",
      "status TEXT NOT NULL DEFAULT 'completed'", "created_at TEXT NOT NULL " + now}},
    {"page_analysis",
     {"id INTEGER PK",
      "task_id INTEGER NOT NULL",
      "page_path TEXT NOT NULL",
      "page_title TEXT",
      "score REAL NOT NULL DEFAULT 0",
      "title_length INTEGER",
      "title_quality TEXT",
      "meta_desc TEXT",
      "meta_desc_length INTEGER",
      "meta_desc_quality TEXT",
      "h1_count INTEGER NOT NULL DEFAULT 0",
      "h2_count INTEGER NOT NULL DEFAULT 0",
      "img_total INTEGER NOT NULL DEFAULT 0",
      "img_no_alt INTEGER NOT NULL DEFAULT 0",
      "has_viewport INTEGER NOT NULL DEFAULT 0",
      "has_structured_data INTEGER NOT NULL DEFAULT 0",
      "word_count INTEGER NOT NULL DEFAULT 0",
      "internal_links INTEGER NOT NULL DEFAULT 0",
      "external_links INTEGER NOT NULL DEFAULT 0",
      "issues_json TEXT",
      "suggestions_json TEXT"}},
    {"keyword_analysis",
     {"id INTEGER PK", "task_id INTEGER NOT NULL", "page_path TEXT NOT NULL",
      "keyword TEXT NOT NULL", "frequency INTEGER NOT NULL DEFAULT 0",
      "density REAL NOT NULL DEFAULT 0", "in_title INTEGER NOT NULL DEFAULT 0",
      "in_h1 INTEGER NOT NULL DEFAULT 0", "in_meta_desc INTEGER NOT NULL DEFAULT 0"}},
    {"competitor_analysis",
     {"id INTEGER PK", "task_id INTEGER NOT NULL", "competitor_url TEXT NOT NULL",
      "similarity REAL", "title TEXT", "has_webp INTEGER NOT NULL DEFAULT 0",
      "has_alt INTEGER NOT NULL DEFAULT 0", "has_structured_data INTEGER NOT NULL DEFAULT 0",
      "load_speed TEXT", "summary TEXT"}},
    {"optimization_suggestions",
     {"id INTEGER PK", "task_id INTEGER NOT NULL", "priority TEXT NOT NULL",
      "category TEXT NOT NULL", "suggestion TEXT NOT NULL", "page_path TEXT",
      "status TEXT NOT NULL DEFAULT 'pending'"}},
    {"promo_keywords",
     {"id INTEGER PK", "keyword TEXT NOT NULL", "competition_level TEXT",
      "competition_pages INTEGER DEFAULT 0", "competition_text TEXT", "search_volume_range TEXT",
      "search_volume_star INTEGER DEFAULT 0", "overall_score REAL DEFAULT 0", "longtail_json TEXT",
      "created_at TEXT NOT NULL " + now}},
    {"app_config", {"key TEXT PK", "value TEXT NOT NULL"}},
    {"all_dataori_info",
     {"id INTEGER PK", "name TEXT NOT NULL", "site TEXT NOT NULL DEFAULT ''",
      "login_url TEXT NOT NULL DEFAULT ''", "pub_url TEXT NOT NULL DEFAULT ''",
      "created_at TEXT NOT NULL " + now}},
    {"publish_contents",
     {"id INTEGER PK", "title TEXT NOT NULL", "category TEXT NOT NULL DEFAULT ''",
      "word_count INTEGER NOT NULL DEFAULT 0", "summary TEXT NOT NULL DEFAULT ''",
      "created_at TEXT NOT NULL " + now, "task_id INTEGER NOT NULL DEFAULT 0",
      "content TEXT NOT NULL DEFAULT ''", "keyword TEXT NOT NULL DEFAULT ''"}},
    {"publish_records",
     {"id INTEGER PK", "content_id INTEGER NOT NULL", "platform_name TEXT NOT NULL",
      "account TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT 'pending'",
      "publish_time TEXT", "data_source_id INTEGER NOT NULL DEFAULT 0",
      "data_source_name TEXT NOT NULL DEFAULT ''", "data_source_url TEXT NOT NULL DEFAULT ''",
      "draft_url TEXT NOT NULL DEFAULT ''"}},
    {"opt_tasks",
     {"id INTEGER PK", "name TEXT NOT NULL", "site_url TEXT NOT NULL DEFAULT ''",
      "step INTEGER NOT NULL DEFAULT 1", "total_steps INTEGER NOT NULL DEFAULT 7",
      "summary TEXT NOT NULL DEFAULT ''", "ai_client TEXT NOT NULL DEFAULT ''",
      "status TEXT NOT NULL DEFAULT 'in_progress'", "created_at TEXT NOT NULL " + now}},
    {"opt_task_dataori",
     {"id INTEGER PK", "task_id INTEGER NOT NULL", "name TEXT NOT NULL",
      "url TEXT NOT NULL DEFAULT ''", "keyword TEXT NOT NULL DEFAULT ''",
      "login_url TEXT NOT NULL DEFAULT ''"}},
    {"develop_task",
     {"id INTEGER PK", "task_id INTEGER NOT NULL", "data_source_id INTEGER NOT NULL",
      "keyword TEXT NOT NULL DEFAULT ''", "inspiration TEXT NOT NULL DEFAULT ''",
      "article_title TEXT NOT NULL DEFAULT ''", "article_content TEXT NOT NULL DEFAULT ''",
      "deai_content TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT 'inspiration'",
      "publish_result TEXT NOT NULL DEFAULT ''", "created_at TEXT NOT NULL " + now,
      "updated_at TEXT NOT NULL " + now}},
    {"regression_task",
     {"id INTEGER PK", "task_id INTEGER NOT NULL DEFAULT 0", "stage INTEGER NOT NULL DEFAULT 0",
      "stage_type TEXT NOT NULL DEFAULT ''", "status INTEGER NOT NULL DEFAULT 0",
      "result TEXT NOT NULL DEFAULT ''", "error_msg TEXT NOT NULL DEFAULT ''",
      "created_at TEXT NOT NULL " + now, "updated_at TEXT NOT NULL " + now,
      "batch_id TEXT NOT NULL DEFAULT ''"}},
    {"schema_docs",
     {"table_name TEXT NOT NULL PK", "column_name TEXT NOT NULL DEFAULT '' PK",
      "description TEXT NOT NULL"}},
};

Columns table_columns(db::Connection& connection, const std::string& table) {
    Columns columns;
    SQLite::Statement info(connection, "SELECT name, type, \"notnull\", dflt_value, pk "
                                       "FROM pragma_table_info(?1)");
    info.bind(1, table);
    while (info.executeStep()) {
        std::string column = info.getColumn(0).getString() + " " + info.getColumn(1).getString();
        if (info.getColumn(2).getInt() != 0) {
            column += " NOT NULL";
        }
        if (!info.getColumn(3).isNull()) {
            column += " DEFAULT " + info.getColumn(3).getString();
        }
        // The value is the column's position in the primary key, counted from 1, and 0 outside it.
        // In schema_docs the two key columns report 1 and 2, so the test is for nonzero.
        if (info.getColumn(4).getInt() != 0) {
            column += " PK";
        }
        columns.push_back(column);
    }
    return columns;
}

// Gives one string per row with the columns joined by a bar, so (7, '站点', '') reads 7|站点| and a
// single column has no bar. A NULL also reads as empty text, so the result cannot tell the two
// apart; table_columns asks isNull where that matters.
std::vector<std::string> query_texts(db::Connection& connection, const std::string& sql) {
    std::vector<std::string> texts;
    SQLite::Statement query(connection, sql);
    while (query.executeStep()) {
        std::string row;
        for (int index = 0; index < query.getColumnCount(); ++index) {
            row += (index > 0 ? "|" : "") + query.getColumn(index).getString();
        }
        texts.push_back(row);
    }
    return texts;
}

// Meant for queries that return a row: the result of the step is not looked at, and SQLiteCpp
// throws from getColumn when there is no row. The first column is read as a number, so text such
// as '199' is converted by SQLite.
int64_t query_count(db::Connection& connection, const std::string& sql) {
    SQLite::Statement query(connection, sql);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

// The logged lines without their time stamps.
std::vector<std::string> logged_lines(const LogCapture& capture) {
    std::vector<std::string> lines;
    std::istringstream text(capture.text());
    std::string line;
    while (std::getline(text, line)) {
        // Cuts the nine characters of a stamp such as 00:00:00 and its space. A shorter line, an
        // empty one included, would make substr throw, so each logged entry has to be a single
        // line with its stamp.
        lines.push_back(line.substr(std::string("00:00:00 ").size()));
    }
    return lines;
}

// Does not end the test on failure. It records the error with ADD_FAILURE, which unlike the
// ASSERT_ macros is allowed in a function that returns a value, and returns null; callers must
// check the pointer with ASSERT_TRUE before using it.
std::shared_ptr<db::DbManager> open_or_die(const std::filesystem::path& path) {
    auto opened = db::DbManager::open(path);
    if (!opened) {
        ADD_FAILURE() << opened.error().to_string();
        return nullptr;
    }
    return *opened;
}

// Takes the lock by itself, so callers use it while they hold no guard of their own.
std::string schema_text(db::DbManager& database) {
    auto guard = database.lock();
    std::string text;
    for (const auto& row : query_texts(guard.connection(),
                                       "SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
        text += row + "\n";
    }
    return text;
}

} // namespace

TEST(DbManager, FreshFileGetsTheWholeSchemaTheDictionaryAndTheLogLines) {
    TempDir folder;
    LogCapture capture;
    const auto path = folder / "config" / "seo_analysis.db";
    std::filesystem::create_directories(path.parent_path());

    auto database = open_or_die(path);
    ASSERT_TRUE(database);

    auto guard = database->lock();
    auto& connection = guard.connection();
    // The loop below looks up the expected names, so an additional table would go unnoticed
    // without this count. sqlite_sequence is left out because SQLite makes it by itself for
    // AUTOINCREMENT.
    EXPECT_EQ(query_texts(connection, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "AND name != 'sqlite_sequence' ORDER BY rowid")
                  .size(),
              15u);
    for (const auto& [table, columns] : expected_tables) {
        EXPECT_EQ(table_columns(connection, table), columns) << table;
    }
    // Indexes that SQLite creates itself for a primary key, such as the one of app_config, have no
    // SQL text; the filter leaves the five that the schema declares.
    EXPECT_EQ(query_texts(connection, "SELECT name, tbl_name FROM sqlite_master "
                                      "WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid"),
              (std::vector<std::string>{"idx_page_task|page_analysis",
                                        "idx_keyword_task|keyword_analysis",
                                        "idx_competitor_task|competitor_analysis",
                                        "idx_suggestion_task|optimization_suggestions",
                                        "idx_regression_task|regression_task"}));
    EXPECT_EQ(query_count(connection, "SELECT COUNT(*) FROM schema_docs"), 134);
    EXPECT_EQ(query_texts(connection, "SELECT description FROM schema_docs "
                                      "WHERE table_name = 'regression_task' AND column_name = ''"),
              std::vector<std::string>{"回归检测任务表（步骤7：四大阶段回归检测。网站/引导词被参考"
                                       "前50→前10→被引用前10→被引用前3）"});
    // Every column of the batch carries its comment in the stored definition.
    EXPECT_NE(
        query_texts(connection, "SELECT sql FROM sqlite_master WHERE name = 'opt_tasks'")[0].find(
            "ai_client TEXT NOT NULL DEFAULT '', -- 选择的AI客户端名称(步骤2选择后写入)"),
        std::string::npos);
    // SQLite leaves foreign keys unenforced by default and the setting belongs to a connection,
    // not to the file, so it must be switched on at each opening. The cascades and refusals tested
    // further down depend on it.
    EXPECT_EQ(query_count(connection, "PRAGMA foreign_keys"), 1);

    // Even a new file goes through the column migrations: the two publish tables are first created
    // without these seven columns and then extended, which is why they stand at the end of both
    // expected lists. The whole list is compared, so a further log line at opening needs an entry
    // here.
    EXPECT_EQ(logged_lines(capture), (std::vector<std::string>{
                                         "[INFO] [迁移] publish_contents: 添加列 task_id",
                                         "[INFO] [迁移] publish_contents: 添加列 content",
                                         "[INFO] [迁移] publish_contents: 添加列 keyword",
                                         "[INFO] [迁移] publish_records: 添加列 data_source_id",
                                         "[INFO] [迁移] publish_records: 添加列 data_source_name",
                                         "[INFO] [迁移] publish_records: 添加列 data_source_url",
                                         "[INFO] [迁移] publish_records: 添加列 draft_url",
                                         "[INFO] schema_docs 注释表已写入 134 条",
                                         "[INFO] 数据库已初始化: " + path.string(),
                                     }));
}

TEST(DbManager, SecondStartChangesNothingAndLogsOnlyTheOpening) {
    TempDir folder;
    const auto path = folder / "seo_analysis.db";
    std::string first_schema;
    {
        auto database = open_or_die(path);
        ASSERT_TRUE(database);
        first_schema = schema_text(*database);
    }
    // Starts after the first database is closed, so the migration lines of a new file do not
    // count; the second opening must find nothing to add.
    LogCapture capture;
    auto database = open_or_die(path);
    ASSERT_TRUE(database);
    EXPECT_EQ(schema_text(*database), first_schema);
    EXPECT_EQ(logged_lines(capture),
              std::vector<std::string>{"[INFO] 数据库已初始化: " + path.string()});
    auto guard = database->lock();
    EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM schema_docs"), 134);
}

TEST(DbManager, LegacyFileIsMigratedWithEveryRowKept) {
    TempDir folder;
    const auto path = folder / "seo_analysis.db";
    {
        // Written without DbManager, so no migration has touched the file. Several tables lack
        // later columns, all_dataori_info still has three that are to go, and both it and accounts
        // use id 1, which forces the renumbering checked below.
        db::Connection legacy(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        legacy.exec(R"sql(
            CREATE TABLE opt_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                step INTEGER NOT NULL DEFAULT 1, total_steps INTEGER NOT NULL DEFAULT 7,
                summary TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'in_progress',
                created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
            CREATE TABLE opt_task_dataori (id INTEGER PRIMARY KEY AUTOINCREMENT,
                task_id INTEGER NOT NULL, name TEXT NOT NULL, url TEXT NOT NULL DEFAULT '',
                keyword TEXT NOT NULL DEFAULT '',
                FOREIGN KEY (task_id) REFERENCES opt_tasks(id) ON DELETE CASCADE);
            CREATE TABLE publish_contents (id INTEGER PRIMARY KEY AUTOINCREMENT,
                title TEXT NOT NULL, category TEXT NOT NULL DEFAULT '',
                word_count INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
            CREATE TABLE all_dataori_info (id INTEGER PRIMARY KEY AUTOINCREMENT,
                name TEXT NOT NULL, site TEXT NOT NULL DEFAULT '',
                login_url TEXT NOT NULL DEFAULT '', reg_url TEXT NOT NULL DEFAULT '',
                pub_url TEXT NOT NULL DEFAULT '', account TEXT NOT NULL DEFAULT '',
                password TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
            CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                site TEXT NOT NULL DEFAULT '', login_url TEXT NOT NULL DEFAULT '',
                pub_url TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL);
            CREATE TABLE regression_task (id INTEGER PRIMARY KEY AUTOINCREMENT,
                task_id INTEGER NOT NULL DEFAULT 0, stage INTEGER NOT NULL DEFAULT 0,
                stage_type TEXT NOT NULL DEFAULT '', status INTEGER NOT NULL DEFAULT 0,
                result TEXT NOT NULL DEFAULT '', error_msg TEXT NOT NULL DEFAULT '',
                created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
                updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
            INSERT INTO opt_tasks (id, name, summary) VALUES (7, '旧任务', 'a,b');
            INSERT INTO opt_task_dataori (task_id, name, url) VALUES (7, '站点', 'https://a.test');
            INSERT INTO publish_contents (title) VALUES ('旧内容');
            INSERT INTO regression_task (task_id, stage) VALUES (7, 2);
            INSERT INTO all_dataori_info (id, name, site, account, password, created_at)
                VALUES (1, '甲', 'https://jia.test', 'user', 'secret', '2024-01-01 08:00:00');
            INSERT INTO accounts (id, name, site, login_url, pub_url, created_at) VALUES
                (1, '乙', 'https://yi.test', 'https://yi.test/login', 'https://yi.test/pub',
                 '2024-02-02 09:00:00'),
                (2, '丙', 'https://bing.test', '', '', '2024-03-03 10:00:00');
        )sql");
    }

    LogCapture capture;
    auto database = open_or_die(path);
    ASSERT_TRUE(database);
    auto guard = database->lock();
    auto& connection = guard.connection();

    // Rows from accounts keep their id where it is free: 丙 stays 2. 乙 had id 1, which 甲 already
    // uses, so it gets the next new one, 3. The rows with free ids have to go first; giving 乙 its
    // new number earlier would hand it 2, the id 丙 brings along. The row of 甲 also shows its
    // values kept after three columns were dropped.
    EXPECT_EQ(
        query_texts(connection, "SELECT * FROM all_dataori_info ORDER BY id"),
        (std::vector<std::string>{"1|甲|https://jia.test|||2024-01-01 08:00:00",
                                  "2|丙|https://bing.test|||2024-03-03 10:00:00",
                                  "3|乙|https://yi.test|https://yi.test/login|https://yi.test/pub|"
                                  "2024-02-02 09:00:00"}));
    // After a successful copy the old table is gone, so the next opening cannot copy the rows a
    // second time.
    EXPECT_EQ(query_count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name='accounts'"),
              0);
    EXPECT_EQ(table_columns(connection, "all_dataori_info"),
              expected_tables.at("all_dataori_info"));
    // ALTER TABLE adds columns at the end, so ai_client and site_url come last here, while a fresh
    // file has them further forward. This needs its own list, and statements on opt_tasks must
    // name their columns instead of counting on positions.
    EXPECT_EQ(
        table_columns(connection, "opt_tasks"),
        (Columns{"id INTEGER PK", "name TEXT NOT NULL", "step INTEGER NOT NULL DEFAULT 1",
                 "total_steps INTEGER NOT NULL DEFAULT 7", "summary TEXT NOT NULL DEFAULT ''",
                 "status TEXT NOT NULL DEFAULT 'in_progress'", "created_at TEXT NOT NULL " + now,
                 "ai_client TEXT NOT NULL DEFAULT ''", "site_url TEXT NOT NULL DEFAULT ''"}));
    for (const char* table : {"opt_task_dataori", "publish_contents", "regression_task"}) {
        EXPECT_EQ(table_columns(connection, table), expected_tables.at(table)) << table;
    }
    EXPECT_EQ(query_texts(connection, "SELECT name, summary, ai_client, site_url FROM opt_tasks"),
              std::vector<std::string>{"旧任务|a,b||"});
    EXPECT_EQ(query_texts(connection, "SELECT task_id, name, login_url FROM opt_task_dataori"),
              std::vector<std::string>{"7|站点|"});
    EXPECT_EQ(query_texts(connection, "SELECT title, task_id, content FROM publish_contents"),
              std::vector<std::string>{"旧内容|0|"});
    EXPECT_EQ(query_texts(connection, "SELECT task_id, stage, batch_id FROM regression_task"),
              std::vector<std::string>{"7|2|"});

    const auto lines = logged_lines(capture);
    // The accounts rows are copied before columns are dropped from the table that receives them.
    // The copy line counts both rows and the one that changed its number. Only the first nine
    // lines are compared, so later steps may log more without touching this list.
    const std::vector<std::string> expected_first_lines = {
        "[INFO] [迁移] opt_tasks: 新增列 ai_client TEXT NOT NULL DEFAULT ''",
        "[INFO] [迁移] opt_tasks: 新增列 site_url TEXT NOT NULL DEFAULT ''",
        "[INFO] [迁移] accounts: 复制 2 条，其中 1 条编号已被占用，改用新编号",
        "[INFO] [迁移] 已从 accounts 迁移数据到 all_dataori_info",
        "[INFO] [迁移] all_dataori_info: 删除列 reg_url",
        "[INFO] [迁移] all_dataori_info: 删除列 account",
        "[INFO] [迁移] all_dataori_info: 删除列 password",
        "[INFO] [迁移] opt_task_dataori: 添加列 login_url",
        "[INFO] [迁移] publish_contents: 添加列 task_id",
    };
    ASSERT_GE(lines.size(), expected_first_lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected_first_lines.size()),
              expected_first_lines);
}

TEST(DbManager, FailedLegacyCopyLogsAnErrorKeepsAccountsAndGoesOn) {
    TempDir folder;
    const auto path = folder / "seo_analysis.db";
    {
        db::Connection legacy(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A legacy table without pub_url: the copy cannot run.
        legacy.exec("CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, site TEXT, "
                    "login_url TEXT, created_at TEXT);"
                    "INSERT INTO accounts VALUES (1, '乙', 's', 'l', '2024-01-01 00:00:00');");
    }
    LogCapture capture;
    // A failed copy does not fail the opening. The error is logged, the dictionary is still
    // filled, accounts keeps its row and the new table holds no partly copied one.
    auto database = open_or_die(path);
    ASSERT_TRUE(database);
    EXPECT_TRUE(capture.contains("[ERROR] [迁移] accounts → all_dataori_info 失败: no such column: "
                                 "pub_url"))
        << capture.text();
    EXPECT_TRUE(capture.contains("schema_docs 注释表已写入 134 条"));
    auto guard = database->lock();
    EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM accounts"), 1);
    EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM all_dataori_info"), 0);
}

TEST(DbManager, DictionaryIsRefilledOnlyWhenItLacksTheAnalysisTasksEntries) {
    TempDir folder;
    const auto path = folder / "seo_analysis.db";
    {
        auto database = open_or_die(path);
        ASSERT_TRUE(database);
        auto guard = database->lock();
        // Without the analysis_tasks entries the next opening refills the dictionary. The changed
        // description of an entry that stays shows whether the refill overwrites.
        guard->exec("DELETE FROM schema_docs WHERE table_name IN ('analysis_tasks', 'app_config');"
                    "UPDATE schema_docs SET description = '旧说明' WHERE table_name = 'opt_tasks' "
                    "AND column_name = 'name';");
    }
    {
        LogCapture capture;
        auto database = open_or_die(path);
        ASSERT_TRUE(database);
        EXPECT_TRUE(capture.contains("[INFO] schema_docs 注释表已写入 134 条"));
        auto guard = database->lock();
        EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM schema_docs"), 134);
        // The refill adds missing entries and leaves present ones alone, so the old text survives.
        // A description reworded in the program therefore does not reach a file that already has
        // that entry. The logged 134 is the size of the dictionary, not the number of rows added.
        EXPECT_EQ(query_texts(guard.connection(),
                              "SELECT description FROM schema_docs WHERE table_name = 'opt_tasks' "
                              "AND column_name = 'name'"),
                  std::vector<std::string>{"旧说明"});
        // analysis_tasks still has its entries this time, so the gap is not noticed: app_config
        // has one entry for the table and two for its columns, and 134 - 3 = 131 remain after the
        // next opening.
        guard->exec("DELETE FROM schema_docs WHERE table_name = 'app_config'");
    }
    LogCapture capture;
    auto database = open_or_die(path);
    ASSERT_TRUE(database);
    EXPECT_FALSE(capture.contains("schema_docs"));
    auto guard = database->lock();
    EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM schema_docs"), 131);
}

TEST(DbManager, DictionaryFillCutShortLeavesNoPartialDictionary) {
    TempDir folder;
    const auto path = folder / "seo_analysis.db";
    {
        // A dictionary table that refuses one row halfway through the fill.
        SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The table is made before the opening so that the trigger is already on it. RAISE(ABORT)
        // fails the insert of the first keyword_analysis entry, after other entries have gone in.
        raw.exec("CREATE TABLE schema_docs (table_name TEXT NOT NULL, "
                 "column_name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL, "
                 "PRIMARY KEY (table_name, column_name));"
                 "CREATE TRIGGER refuse BEFORE INSERT ON schema_docs "
                 "WHEN NEW.table_name = 'keyword_analysis' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // Unlike the failed copy of accounts, a failed dictionary fill makes the whole opening fail.
    EXPECT_FALSE(db::DbManager::open(path).has_value());
    {
        SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
        // No row may stay. The next opening judges by the analysis_tasks entries alone, so a
        // partial dictionary containing them would pass for complete and keep its gaps.
        EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM schema_docs").getInt64(), 0);
        raw.exec("DROP TRIGGER refuse");
    }
    auto database = open_or_die(path);
    ASSERT_TRUE(database);
    auto guard = database->lock();
    EXPECT_EQ(query_count(guard.connection(), "SELECT COUNT(*) FROM schema_docs"), 134);
}

TEST(DbManager, CascadesFollowTheForeignKeysAndOrphansAreRefused) {
    TempDir folder;
    auto database = open_or_die(folder / "seo_analysis.db");
    ASSERT_TRUE(database);
    auto guard = database->lock();
    auto& connection = guard.connection();
    // One parent of each kind with its children, plus three rows that point to a missing parent 99
    // through develop_task.data_source_id, regression_task.task_id and publish_contents.task_id.
    // These are accepted, because those columns carry no foreign key.
    connection.exec(R"sql(
        INSERT INTO analysis_tasks (id, input_dir) VALUES (1, '/site');
        INSERT INTO page_analysis (task_id, page_path) VALUES (1, 'index.html');
        INSERT INTO keyword_analysis (task_id, page_path, keyword) VALUES (1, 'index.html', '优化');
        INSERT INTO competitor_analysis (task_id, competitor_url) VALUES (1, 'a.test');
        INSERT INTO optimization_suggestions (task_id, priority, category, suggestion)
            VALUES (1, '高', 'meta', '加标题');
        INSERT INTO publish_contents (id, title) VALUES (1, '内容');
        INSERT INTO publish_records (content_id, platform_name) VALUES (1, '平台');
        INSERT INTO opt_tasks (id, name) VALUES (1, '任务');
        INSERT INTO opt_task_dataori (id, task_id, name) VALUES (1, 1, '源');
        INSERT INTO develop_task (task_id, data_source_id) VALUES (1, 1);
        INSERT INTO develop_task (task_id, data_source_id) VALUES (1, 99);
        INSERT INTO regression_task (task_id, stage) VALUES (1, 1);
        INSERT INTO regression_task (task_id, stage) VALUES (99, 1);
        INSERT INTO publish_contents (title, task_id) VALUES ('无主内容', 99);
    )sql");

    connection.exec("DELETE FROM opt_task_dataori WHERE id = 1");
    // Both rows stay: data_source_id is a plain number, so removing a source leaves the
    // develop_task entries that name it.
    EXPECT_EQ(query_count(connection, "SELECT COUNT(*) FROM develop_task"), 2);
    connection.exec("DELETE FROM analysis_tasks; DELETE FROM publish_contents WHERE id = 1;"
                    "DELETE FROM opt_tasks;");
    for (const char* table : {"page_analysis", "keyword_analysis", "competitor_analysis",
                              "optimization_suggestions", "publish_records", "develop_task"}) {
        EXPECT_EQ(query_count(connection, std::string("SELECT COUNT(*) FROM ") + table), 0)
            << table;
    }
    // The row of task 1 outlives its task, since no foreign key ties this table to opt_tasks. Code
    // that deletes a task and wants its regression results gone has to delete them itself.
    EXPECT_EQ(query_count(connection, "SELECT COUNT(*) FROM regression_task"), 2);

    for (const char* orphan :
         {"INSERT INTO page_analysis (task_id, page_path) VALUES (5, 'a')",
          "INSERT INTO keyword_analysis (task_id, page_path, keyword) VALUES (5, 'a', 'k')",
          "INSERT INTO competitor_analysis (task_id, competitor_url) VALUES (5, 'a')",
          "INSERT INTO optimization_suggestions (task_id, priority, category, suggestion) "
          "VALUES (5, '高', 'meta', 's')",
          "INSERT INTO publish_records (content_id, platform_name) VALUES (5, 'p')",
          "INSERT INTO opt_task_dataori (task_id, name) VALUES (5, 'n')",
          "INSERT INTO develop_task (task_id, data_source_id) VALUES (5, 1)"}) {
        try {
            // A refused statement throws, so the line after it is reached when the row was
            // accepted. The refusal leaves the connection usable, and the loop goes on with the
            // next table.
            connection.exec(orphan);
            ADD_FAILURE() << "accepted: " << orphan;
        } catch (const SQLite::Exception& error) {
            EXPECT_STREQ(error.what(), "FOREIGN KEY constraint failed");
            EXPECT_EQ(error.getExtendedErrorCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
        }
    }
}

TEST(DbManager, UnopenablePathIsADatabaseErrorNamingThePath) {
    TempDir folder;
    write_file(folder / "config", "a file where the folder should be");
    const auto path = folder / "config" / "seo_analysis.db";
    auto opened = db::DbManager::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), AppError::db("unable to open database file: " + path.string()));
}

TEST(DbManager, LockSerialisesHoldersOnDifferentThreads) {
    TempDir folder;
    auto database = open_or_die(folder / "seo_analysis.db");
    ASSERT_TRUE(database);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&database] {
            for (int round = 0; round < 50; ++round) {
                auto guard = database->lock();
                // The first of the 4 * 50 = 200 statements inserts '0' and the other 199 add one,
                // so the final value is 199, not 200. The column is TEXT: SQLite turns the value
                // into a number to add and stores the sum as text again.
                guard->exec("INSERT INTO app_config (key, value) VALUES ('n', '0') "
                            "ON CONFLICT(key) DO UPDATE SET value = value + 1");
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    auto guard = database->lock();
    EXPECT_EQ(query_count(guard.connection(), "SELECT value FROM app_config WHERE key = 'n'"), 199);
}

// A job that takes the lock again as soon as it lets go (a long write in short transactions)
// still lets a holder who asked meanwhile in before its next turn, every time.
TEST(DbManager, AHolderWhoAskedGoesBeforeTheNextTurnOfAJobThatTakesTheLockAgainAtOnce) {
    using namespace std::chrono_literals;
    TempDir folder;
    auto database = open_or_die(folder / "seo_analysis.db");
    ASSERT_TRUE(database);
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    // An ASSERT between here and the join could return with the thread still joinable, and
    // destroying it then ends the program. The loop drops the guard at the end of a pass and asks
    // for the lock again straight away.
    std::thread job([&] {
        while (!stop) {
            auto guard = database->lock();
            // Counted once the lock is held, so a turn under way is already in the number that the
            // asking thread reads.
            ++turns;
            std::this_thread::sleep_for(4ms);
        }
    });
    while (turns < 3) {
        std::this_thread::sleep_for(1ms);
    }
    constexpr int asks = 10;
    int waited = 0; // the job's turns that began while a holder waited, over all asks
    for (int ask = 0; ask < asks; ++ask) {
        // Read before asking. When a turn is under way it is already counted and the difference is
        // 0; the job can also begin one more turn between this read and the request, which gives
        // 1. Ten asks therefore allow 10.
        const int asked_at = turns;
        {
            auto guard = database->lock();
            waited += turns - asked_at;
        }
        // Longer than the 4 ms of a turn, so the job is back at work before the next ask.
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    job.join();
    // Served in order, each ask waits out only the turn under way, which began before it. A
    // lock that lets the job take it again at once keeps a holder waiting twenty turns and
    // more over the ten asks.
    EXPECT_LE(waited, asks) << waited << " turns waited over " << asks << " asks";
}

// A run stopped while it wrote an analysis or removed one left a hidden task behind: the next
// opening removes it with its rows, and nothing else.
TEST(DbManager, OpeningRemovesTheHiddenTaskOfARunThatNeverEnded) {
    TempDir folder;
    {
        auto database = open_or_die(folder / "seo_analysis.db");
        ASSERT_TRUE(database);
        // The guard is a temporary that lives until the end of this statement. Status decides what
        // the next opening removes: task 3 is still running, yet it must stay.
        database->lock()->exec(R"sql(
            INSERT INTO analysis_tasks (id, input_dir, status) VALUES (1, '/a', 'completed');
            INSERT INTO analysis_tasks (id, input_dir, status) VALUES (2, '/b', 'hidden');
            INSERT INTO analysis_tasks (id, input_dir, status) VALUES (3, '/c', 'running');
            INSERT INTO page_analysis (task_id, page_path) VALUES (1, 'a.html'), (2, 'b.html');
            INSERT INTO keyword_analysis (task_id, page_path, keyword)
                VALUES (1, 'a.html', '优化'), (2, 'b.html', '优化');
        )sql");
    }
    LogCapture capture;
    auto database = open_or_die(folder / "seo_analysis.db");
    ASSERT_TRUE(database);
    auto guard = database->lock();
    EXPECT_EQ(query_texts(guard.connection(), "SELECT id || status FROM analysis_tasks"),
              (std::vector<std::string>{"1completed", "3running"}));
    // The child rows of task 2 are gone with it, and those of task 1 show that the deletion is
    // limited to the hidden task.
    EXPECT_EQ(query_texts(guard.connection(), "SELECT task_id FROM page_analysis"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(query_texts(guard.connection(), "SELECT task_id FROM keyword_analysis"),
              std::vector<std::string>{"1"});
    const auto lines = logged_lines(capture);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] 已删除未完成的分析任务: 1 个"),
              lines.end());
}
