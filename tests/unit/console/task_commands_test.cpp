/*
 * Checks the commands for optimisation tasks, their data sources and develop records, and the two
 * commands that ask a text service. Tests seed tables by SQL, send JSON arguments through run and
 * compare replies, rows and log lines. Raw reply text is compared where the order of keys matters,
 * and parsed JSON elsewhere. The first listing may write sample tasks, so a test that counts tasks
 * has to insert its own rows before it lists. Requests go to a fake service whose status, body and
 * delay each test can set.
 */
#include "console/task_commands.h"
#include "support/console_database.h"
#include "support/fake_text_service.h"
#include "support/log_capture.h"

#include <limits>

namespace {

using nlohmann::json;

class TaskCommands : public ConsoleDatabase {
protected:
    // The base set-up runs first, then the address in the context is pointed at this fixture's own
    // fake service.
    void SetUp() override {
        ConsoleDatabase::SetUp();
        context_.text_service_url = service_.server.url("/zqssh/api/common_msg");
    }

    json listing(const json& args) { return reply_of(run("list_opt_tasks", args)); }

    // The names of a listing's tasks, sorted (equal creation times come in any order).
    std::vector<std::string> names(const json& reply) {
        std::vector<std::string> result;
        for (const json& task : reply["tasks"]) {
            result.push_back(task["name"]);
        }
        std::ranges::sort(result);
        return result;
    }

    // The table name is pasted into the SQL text, so pass fixed names only.
    int64_t count(const std::string& table) {
        return std::stoll(query_text("SELECT COUNT(*) FROM " + table));
    }

    // Twelve tasks of distinct creation times, "t01" the oldest.
    void insert_twelve_tasks() {
        for (int i = 1; i <= 12; ++i) {
            // Names and seconds are padded to two digits: the third task is "t03" at 00:00:03, so
            // order by name and order by time agree.
            exec(fmt::format("INSERT INTO opt_tasks (name, created_at) VALUES ('t{:02}', "
                             "'2026-01-01 00:00:{:02}')",
                             i, i));
        }
    }

    FakeTextService service_;
};

TEST_F(TaskCommands, FirstListingWritesTheSamplesWhateverTheFilterAndOnlyOnce) {
    LogCapture log;
    // The filter lets one of the seven samples through. The total counts only that match, while
    // the table must hold all seven.
    const json first = listing({{"status", "completed"}});
    EXPECT_EQ(first["total"], 1);
    ASSERT_EQ(first["tasks"].size(), 1u);
    EXPECT_EQ(first["tasks"][0]["name"], "已完成优化示例");
    EXPECT_EQ(first["tasks"][0]["step"], 7);
    EXPECT_EQ(count("opt_tasks"), 7);
    EXPECT_TRUE(log.contains("已写入 7 条示例优化任务"));
    // Every sample site lies under a reserved example domain.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM opt_tasks WHERE site_url LIKE '%.example.com'"),
              "7");

    // A page holds five tasks by default, so the seven samples split into five and two.
    const json all = listing({});
    EXPECT_EQ(all["total"], 7);
    EXPECT_EQ(all["tasks"].size(), 5u);
    EXPECT_EQ(listing({{"page", 2}})["tasks"].size(), 2u);
}

TEST_F(TaskCommands, SamplesDoNotComeBackAfterTheUserDeletedEveryTask) {
    listing({});
    // Relies on the samples having ids 1 to 7, as they are the first rows of the table.
    for (int id = 1; id <= 7; ++id) {
        EXPECT_EQ(run("delete_opt_task", {{"id", id}}), CommandResult::empty());
    }
    // An empty table alone does not bring the samples back; the first listing has to be remembered
    // somewhere other than in the tasks.
    EXPECT_EQ(listing({}), json::parse(R"({"tasks":[],"total":0})"));
    EXPECT_EQ(count("opt_tasks"), 0);
}

TEST_F(TaskCommands, UserTasksFoundBeforeAnySampleKeepTheSamplesAwayForGood) {
    exec("INSERT INTO opt_tasks (name) VALUES ('mine')");
    // This listing finds a task of the user's and settles the question of samples. Without it, the
    // later listing of the emptied table would count as the first one.
    EXPECT_EQ(listing({})["total"], 1);
    exec("DELETE FROM opt_tasks");
    EXPECT_EQ(listing({})["total"], 0);
}

TEST_F(TaskCommands, PagesAreCutByOffsetAndSize) {
    insert_twelve_tasks();
    const json page_size_minus_one = listing({{"page_size", -1}});
    // Missing, zero, negative and non-numeric pages all mean page 1. Page 3 of size 5 skips ten
    // tasks and leaves t02 and t01; page 2 of size 4 skips four and starts at t08. A size of 0 or
    // less gives no tasks, whatever the page.
    const struct {
        json args;
        std::vector<std::string> names;
    } cases[] = {
        {json::object(), {"t12", "t11", "t10", "t09", "t08"}},
        {{{"page", 0}}, {"t12", "t11", "t10", "t09", "t08"}},
        {{{"page", 1}}, {"t12", "t11", "t10", "t09", "t08"}},
        {{{"page", -3}}, {"t12", "t11", "t10", "t09", "t08"}},
        {{{"page", "2"}}, {"t12", "t11", "t10", "t09", "t08"}},
        {{{"page", 3}, {"page_size", 5}}, {"t02", "t01"}},
        {{{"page", 2}, {"page_size", 4}}, {"t08", "t07", "t06", "t05"}},
        {{{"page_size", 0}}, {}},
        {{{"page_size", -1}}, {}},
        {{{"page", 3}, {"page_size", -1}}, {}},
        {{{"page", int64_t{1} << 62}}, {}},
        {{{"page", std::numeric_limits<int64_t>::max()}, {"page_size", 100}}, {}},
    };
    for (const auto& each : cases) {
        const json reply = listing(each.args);
        // Collected without the sorting of the fixture's helper, because newest first is part of
        // what is checked.
        std::vector<std::string> names;
        for (const json& task : reply["tasks"]) {
            names.push_back(task["name"]);
        }
        EXPECT_EQ(names, each.names) << each.args;
        // The total ignores the window, so it stays 12 on an empty page too.
        EXPECT_EQ(reply["total"], 12) << each.args;
    }
    // (2^62 - 1) * 5 does not fit in 64 bits, so the offset stops at the largest value instead of
    // wrapping to one that could hit real rows.
    EXPECT_EQ(webview::page_offset(int64_t{1} << 62, 5), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(webview::page_offset(3, 5), 10);
}

TEST_F(TaskCommands, StatusIsComparedExactlyAndSearchIsALikePatternOverNameAndSummary) {
    // The second task has "alpha" only in its site address, so a search that looked there would
    // wrongly find it. No creation times are given, which is why the names are compared sorted.
    exec("INSERT INTO opt_tasks (name, site_url, summary, status) VALUES "
         "('alpha', 'x.example', 'a, b', 'in_progress'), "
         "('beta', 'alpha.example', 'c', 'completed'), "
         "('g_m', '', '100%', 'in_progress')");
    // An empty status and "all" switch the filter off, while "ALL" is taken as a status that no
    // row has. "%" and "_" act as wildcards and match everything. The search "b" finds the first
    // task by its summary and the second by its name, and the status then leaves the first.
    const struct {
        json args;
        std::vector<std::string> names;
    } cases[] = {
        {{{"status", ""}}, {"alpha", "beta", "g_m"}},
        {{{"status", "all"}}, {"alpha", "beta", "g_m"}},
        {{{"status", "ALL"}}, {}},
        {{{"status", "completed"}}, {"beta"}},
        {{{"search", "%"}}, {"alpha", "beta", "g_m"}},
        {{{"search", "alpha"}}, {"alpha"}},
        {{{"search", "_"}}, {"alpha", "beta", "g_m"}},
        {{{"search", "b"}, {"status", "in_progress"}}, {"alpha"}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(names(listing(each.args)), each.names) << each.args;
    }
}

TEST_F(TaskCommands, ListingKeysAscendAndASingleTaskKeepsRecordOrder) {
    exec("INSERT INTO opt_tasks (id, name, site_url, step, summary, ai_client, created_at) "
         "VALUES (5, 'n', 's.example', 3, 'k1, k2', '豆包', '2026-03-01 09:05:00')");
    // The listing sends its keys in alphabetical order, while a single task below keeps the order
    // of the record. Comparing parsed JSON would not show the difference.
    EXPECT_EQ(run("list_opt_tasks", {}).json_text(),
              R"({"tasks":[{"ai_client":"豆包","created_at":"2026-03-01 09:05:00","id":5,)"
              R"("name":"n","site_url":"s.example","status":"in_progress","step":3,)"
              R"("summary":"k1, k2","total_steps":7}],"total":1})");
    EXPECT_EQ(run("get_opt_task", {{"id", 5}}).json_text(),
              R"({"id":5,"name":"n","site_url":"s.example","step":3,"total_steps":7,)"
              R"("summary":"k1, k2","ai_client":"豆包","status":"in_progress",)"
              R"("created_at":"2026-03-01 09:05:00"})");
}

TEST_F(TaskCommands, TaskIdsAreCheckedBeforeTheDatabase) {
    for (const char* command : {"get_opt_task", "update_opt_task", "delete_opt_task"}) {
        // A whole number written as 5.0 is refused just like a string or null. No tasks exist
        // here, yet the answer must be an invalid id, not a missing task, which shows that the id
        // is checked first.
        for (const json& id : {json("5"), json(0), json(-1), json(5.0), json()}) {
            EXPECT_EQ(run(command, {{"id", id}}), CommandResult::failure("任务ID无效"))
                << command << " " << id;
        }
    }
    EXPECT_EQ(run("get_opt_task", {{"id", 99}}), CommandResult::failure("任务不存在"));
}

TEST_F(TaskCommands, CreateTakesTheNameAsGivenAndTheStepOrOne) {
    EXPECT_EQ(run("create_opt_task", {{"name", ""}}), CommandResult::failure("优化名称不能为空"));
    // A name made of blanks is accepted and stored untrimmed, as the rows read back below show.
    EXPECT_EQ(reply_of(run("create_opt_task", {{"name", "  "}})), json::parse(R"({"id":1})"));
    reply_of(run("create_opt_task",
                 {{"name", "n"}, {"site_url", "a.example"}, {"summary", "x, y"}, {"step", 2}}));
    // The first task was created without a step and gets 1; the second keeps the 2 it was given.
    EXPECT_EQ(query_text("SELECT group_concat(name || '|' || step || '|' || status || '|' || "
                         "ai_client || '|' || summary, ';') FROM opt_tasks"),
              "  |1|in_progress||;n|2|in_progress||x, y");
}

TEST_F(TaskCommands, UpdateWritesDefaultsForMissingFieldsAndRefusesAMissingTask) {
    exec("INSERT INTO opt_tasks (id, name, step, summary, ai_client, status) "
         "VALUES (3, 'n', 6, 'k', 'DeepSeek', 'completed')");
    // Fields left out are reset, not kept: step 6 falls to 1, the completed status returns to
    // in_progress, and summary and client become empty. A caller must therefore send the whole
    // task.
    EXPECT_EQ(run("update_opt_task", {{"id", 3}}), CommandResult::empty());
    EXPECT_EQ(query_text("SELECT step || '|' || status || '|' || summary || '|' || ai_client "
                         "FROM opt_tasks"),
              "1|in_progress||");
    // Updating a task that does not exist is a failure, unlike deleting one.
    EXPECT_EQ(run("update_opt_task", {{"id", 4}, {"step", 3}}),
              CommandResult::failure("任务不存在"));
}

TEST_F(TaskCommands, DeletingATaskTakesItsSourcesAndRecordsButNotItsChecksOrContents) {
    // Both tasks get a source and a develop record, so a delete that ignored the task id would
    // show in the rows left over.
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'a'), (2, 'b')");
    exec("INSERT INTO opt_task_dataori (task_id, name, url) VALUES (1, 's', 'u'), (2, 's', 'u')");
    exec("INSERT INTO develop_task (task_id, data_source_id) VALUES (1, 1), (2, 2)");
    exec("INSERT INTO regression_task (task_id, stage) VALUES (1, 1)");
    exec("INSERT INTO publish_contents (task_id, title) VALUES (1, 't')");
    EXPECT_EQ(run("delete_opt_task", {{"id", 1}}), CommandResult::empty());
    // An unknown id is a success with nothing to do.
    EXPECT_EQ(run("delete_opt_task", {{"id", 42}}), CommandResult::empty());
    EXPECT_EQ(query_text("SELECT group_concat(task_id) FROM opt_task_dataori"), "2");
    EXPECT_EQ(query_text("SELECT group_concat(task_id) FROM develop_task"), "2");
    // Regression checks and publish contents keep their rows and go on pointing at the deleted
    // task's id.
    EXPECT_EQ(count("regression_task"), 1);
    EXPECT_EQ(count("publish_contents"), 1);
}

// --- develop records ---

TEST_F(TaskCommands, DevelopInitMakesOneRecordPerSourceOnce) {
    LogCapture log;
    exec("INSERT INTO opt_tasks (id, name, step, summary, ai_client) VALUES (1, 'a', 3, 'k', "
         "'豆包')");
    exec("INSERT INTO opt_task_dataori (id, task_id, name, url, keyword) VALUES "
         "(10, 1, 's1', 'u1', 'kw1'), (11, 1, 's2', 'u2', 'kw2')");
    EXPECT_EQ(run("develop_init", {{"task_id", 1}}).json_text(), R"({"created":2,"skipped":0})");
    EXPECT_TRUE(log.contains("[发展数据源] 初始化: 新建2条, 跳过0条(已存在)"));
    // The step moves from 3 to 5 and the other fields keep their values, whereas update_opt_task
    // would reset the ones not sent.
    EXPECT_EQ(query_text("SELECT step || '|' || status || '|' || summary || '|' || ai_client "
                         "FROM opt_tasks"),
              "5|in_progress|k|豆包");

    // These three changes set up the second run: source 10 already has a record and is skipped,
    // source 12 is new and gets one, and source 11 is gone and is not counted.
    exec("UPDATE opt_task_dataori SET keyword = 'changed' WHERE id = 10");
    exec("INSERT INTO opt_task_dataori (id, task_id, name, url, keyword) VALUES "
         "(12, 1, 's3', 'u3', 'kw3')");
    exec("DELETE FROM opt_task_dataori WHERE id = 11");
    EXPECT_EQ(run("develop_init", {{"task_id", 1}}).json_text(), R"({"created":1,"skipped":1})");

    const json records = reply_of(run("develop_list", {{"task_id", 1}}));
    ASSERT_EQ(records.size(), 3u);
    // The keyword is copied when the record is made, so the later change to the source does not
    // reach it.
    EXPECT_EQ(records[0]["keyword"], "kw1");
    EXPECT_EQ(records[1]["data_source_id"], 11); // its source is gone, the record stays
    EXPECT_EQ(records[2]["keyword"], "kw3");
    EXPECT_EQ(records[2]["status"], "inspiration");
}

TEST_F(TaskCommands, DevelopInitNeverMovesATaskBackNorReopensAFinishedOne) {
    // The tasks stand before, after and at the end of the steps. Step 2 is raised to 5, step 6
    // stays, and the completed task stays at 7. None has sources, so the move does not depend on
    // records being created.
    exec("INSERT INTO opt_tasks (id, name, step, status) VALUES "
         "(1, 'a', 2, 'in_progress'), (2, 'b', 6, 'in_progress'), (3, 'c', 7, 'completed')");
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(run("develop_init", {{"task_id", id}}).json_text(),
                  R"({"created":0,"skipped":0})");
    }
    EXPECT_EQ(query_text("SELECT group_concat(step || status, ',') FROM opt_tasks"),
              "5in_progress,6in_progress,7completed");
}

TEST_F(TaskCommands, DevelopInitRefusesBadIdsAndPassesOverAMissingTask) {
    for (const json& args :
         {json{{"task_id", 0}}, json{{"task_id", -2}}, json{{"task_id", "1"}}, json::object()}) {
        EXPECT_EQ(run("develop_init", args), CommandResult::failure("任务ID无效")) << args;
    }
    // A missing task is not an error: the counts are zero and no task row comes into being.
    EXPECT_EQ(run("develop_init", {{"task_id", 9}}).json_text(), R"({"created":0,"skipped":0})");
    EXPECT_EQ(count("opt_tasks"), 0);
}

TEST_F(TaskCommands, DevelopInitLogsAFailedStepUpdate) {
    LogCapture log;
    exec("INSERT INTO opt_tasks (id, name, step) VALUES (1, 'a', 3)");
    // Refuses each change to a task, so the move to the next step must fail. The command still
    // answers with its counts, and the failure shows only in the log.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON opt_tasks BEGIN "
         "SELECT RAISE(ABORT, 'read only'); END");
    EXPECT_EQ(run("develop_init", {{"task_id", 1}}).json_text(), R"({"created":0,"skipped":0})");
    EXPECT_TRUE(log.contains("[发展数据源] 更新任务步骤失败: ")) << log.text();
}

TEST_F(TaskCommands, DevelopListSendsRecordsInColumnOrderAndDeleteChecksTheId) {
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'a')");
    // Only a few columns are given, so the reply also shows the defaults: empty texts and the
    // status "inspiration".
    exec("INSERT INTO develop_task (id, task_id, data_source_id, keyword, created_at, updated_at) "
         "VALUES (4, 1, 7, 'k', 'c', 'u')");
    EXPECT_EQ(run("develop_list", {{"task_id", 1}}).json_text(),
              R"([{"id":4,"task_id":1,"data_source_id":7,"keyword":"k","inspiration":"",)"
              R"("article_title":"","article_content":"","deai_content":"",)"
              R"("status":"inspiration","publish_result":"","created_at":"c","updated_at":"u"}])");
    // A missing task id gives an empty list here, where develop_init would report a failure.
    EXPECT_EQ(run("develop_list", {}).json_text(), "[]");
    EXPECT_EQ(run("develop_delete", {{"id", 0}}), CommandResult::failure("记录ID无效"));
    EXPECT_EQ(run("develop_delete", {{"id", 99}}), CommandResult::empty());
    EXPECT_EQ(run("develop_delete", {{"id", 4}}), CommandResult::empty());
    EXPECT_EQ(count("develop_task"), 0);
}

// --- task data sources ---

TEST_F(TaskCommands, AddingASourceChecksItsUrlWithinTheTaskAndEntersTheLibraryOnce) {
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'a'), (2, 'b')");
    EXPECT_EQ(run("add_data_source", {{"task_id", 0}, {"name", "n"}, {"url", "u"}}),
              CommandResult::failure("任务ID无效"));
    EXPECT_EQ(run("add_data_source", {{"task_id", 1}, {"name", "n"}, {"url", ""}}),
              CommandResult::failure("名称和URL不能为空"));
    // A second source with the same address in the same task is a duplicate even under another
    // name, and is answered with id 0. The same address in task 2 is a new row.
    const json source = {
        {"task_id", 1}, {"name", "站"}, {"url", "https://s.example/"}, {"keyword", "k"}};
    EXPECT_EQ(run("add_data_source", source).json_text(), R"({"id":1})");
    json renamed = source;
    renamed["name"] = "别名";
    EXPECT_EQ(run("add_data_source", renamed).json_text(), R"({"duplicate":true,"id":0})");
    renamed["task_id"] = 2;
    EXPECT_EQ(run("add_data_source", renamed).json_text(), R"({"id":2})");
    // The library holds the address once and keeps the name it was first entered with, not the
    // later one.
    EXPECT_EQ(query_text("SELECT COUNT(*) || name FROM all_dataori_info"), "1站");

    // Task 9 passes the id check but does not exist, so the failure comes from the database while
    // saving.
    EXPECT_TRUE(run("add_data_source", {{"task_id", 9}, {"name", "n"}, {"url", "v"}})
                    .message()
                    .starts_with("保存数据源失败: "));

    EXPECT_EQ(run("list_data_sources", {{"task_id", 1}}).json_text(),
              R"([{"id":1,"task_id":1,"name":"站","url":"https://s.example/","keyword":"k",)"
              R"("login_url":""}])");
    EXPECT_EQ(run("list_data_sources", {}).json_text(), "[]");
    EXPECT_EQ(run("delete_data_source", {{"id", 77}}), CommandResult::empty());
    EXPECT_EQ(run("delete_data_source", {{"id", 1}}), CommandResult::empty());
    // Of the two saved sources the one in task 2 is left.
    EXPECT_EQ(count("opt_task_dataori"), 1);
    // Deleting a source does not touch the library. The second entry is the address "v", which is
    // kept although saving it for task 9 failed.
    EXPECT_EQ(count("all_dataori_info"), 2);
}

TEST_F(TaskCommands, BatchChecksOnlyAgainstRowsThatExistedBefore) {
    LogCapture log;
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'a')");
    exec("INSERT INTO opt_task_dataori (task_id, name, url) VALUES (1, 'old', 'u0')");
    // Address u1 was not in the task before the batch, so both of its entries are added. u0 was,
    // so it is the one skipped. The entries without an address, without a name or of the wrong
    // type are passed over and counted nowhere.
    const json batch = {{"task_id", 1}, {"sources", json::parse(R"([
                            {"name": "a", "url": "u1", "keyword": "k1"},
                            {"name": "a again", "url": "u1", "keyword": "k2"},
                            {"name": "renamed", "url": "u0"},
                            {"name": "no url"},
                            {"name": "", "url": "u9"},
                            "not an object"])")}};
    EXPECT_EQ(run("batch_add_data_sources", batch).json_text(), R"({"added":2,"skipped":1})");
    EXPECT_TRUE(log.contains("[批量添加] 任务1 新增2条, 跳过1条(已存在)"));
    EXPECT_EQ(query_text("SELECT group_concat(name || '=' || url || '=' || keyword, ';') "
                         "FROM opt_task_dataori"),
              "old=u0=;a=u1=k1;a again=u1=k2");
    // The library takes u1 once although the task got it twice, and the skipped u0 does not enter
    // it.
    EXPECT_EQ(count("all_dataori_info"), 1);

    // Sources sent as a string instead of an array count as none, not as an error.
    EXPECT_EQ(run("batch_add_data_sources", {{"task_id", 1}, {"sources", "[]"}}).json_text(),
              R"({"added":0,"skipped":0})");
    // The task id is checked even when there is nothing to add.
    EXPECT_EQ(run("batch_add_data_sources", {{"task_id", 0}, {"sources", json::array()}}),
              CommandResult::failure("任务ID无效"));
    EXPECT_TRUE(log.contains("[批量添加]"));
}

// --- text-service commands ---

TEST_F(TaskCommands, SearchSendsTheTrimmedKeywordAndWebsiteToTheConfiguredService) {
    // The second site has no name, to show that it comes through as null and is not dropped.
    service_.body = R"({"success":true,"content":{"ok":"0","results":["缺少权威来源"],
        "web":[{"name":"站A","url":"https://a.example/"},{"url":"https://b.example/"}]}})";
    const CommandResult result = run(
        "search_data_source",
        {{"keyword", " \u3000网站优化\n"}, {"website", " shop.example "}, {"ai_client", "豆包"}});
    EXPECT_EQ(result.json_text(),
              R"({"ok":"0","results":["缺少权威来源"],"web":[{"name":"站A",)"
              R"("url":"https://a.example/"},{"name":null,"url":"https://b.example/"}]})");
    // Stops the test before the first recorded request is indexed, in case none arrived.
    ASSERT_EQ(service_.requests(), 1u);
    EXPECT_EQ(
        service_.bodies[0],
        R"({"channel":"doubao-chat","json":{"keyword":"网站优化","website":" shop.example "},)"
        R"("token":"tok-secret","type":"web_word_search"})");
    EXPECT_EQ(service_.headers[0].find("accept")->second, "application/json");
    EXPECT_EQ(service_.headers[0].find("Content-Type")->second, "application/json");
}

TEST_F(TaskCommands, SearchReadsRepliesStrictly) {
    // A reply without success cannot be parsed, while a missing or null content counts as empty
    // data. Inside content, missing fields turn into an empty string and empty lists. With status
    // 404 the body is not used, even though it would be valid.
    const struct {
        int status;
        std::string body;
        std::string outcome; // the reply, or the failure message's beginning
    } cases[] = {
        {200, R"({"success":false,"content":{"ok":"1"}})", "API返回失败"},
        {200, R"({"success":true})", "API返回数据为空"},
        {200, R"({"success":true,"content":null})", "API返回数据为空"},
        {200, R"({"content":{}})", "解析API响应失败: "},
        {200, "not json", "解析API响应失败: "},
        {200, R"({"success":true,"content":{"ok":"1"}})", R"({"ok":"1","results":[],"web":[]})"},
        {200, R"({"success":true,"content":{}})", R"({"ok":"","results":[],"web":[]})"},
        {404, R"({"success":true,"content":{}})", "API请求失败: "},
    };
    for (const auto& each : cases) {
        service_.status = each.status;
        service_.body = each.body;
        const CommandResult result = run("search_data_source", {{"keyword", "k"}});
        // json_text holds the message of a failed result as well, so one comparison serves both
        // kinds. An expected outcome beginning with a brace marks the cases that must succeed.
        EXPECT_TRUE(result.json_text().starts_with(each.outcome)) << each.body << "\n" << result;
        EXPECT_EQ(result.ok(), each.outcome.starts_with("{")) << each.body;
        // The token goes into each request and must not come back to the page, not even inside an
        // error message.
        EXPECT_EQ(result.json_text().find("tok-secret"), std::string::npos);
    }
}

TEST_F(TaskCommands, TextServiceCommandsSendNothingForBlankInputAndIgnoreThePageAddress) {
    EXPECT_EQ(run("search_data_source", {{"keyword", "   "}}),
              CommandResult::failure("关键词不能为空"));
    EXPECT_EQ(run("get_login_url", {{"url", ""}}), CommandResult::failure("URL不能为空"));
    EXPECT_EQ(service_.requests(), 0u);

    // A second service plays the address a page might send along. Both commands must leave it
    // alone and use the configured one.
    FakeTextService elsewhere;
    // One body serves both commands: the search reads "ok" and the login command reads "result".
    service_.body = R"({"success":true,"content":{"ok":"1","result":"https://s.example/login"}})";
    EXPECT_TRUE(
        run("search_data_source", {{"keyword", "k"}, {"apiUrl", elsewhere.server.url("/steal")}})
            .ok());
    EXPECT_TRUE(
        run("get_login_url", {{"url", "u"}, {"apiUrl", elsewhere.server.url("/steal")}}).ok());
    EXPECT_EQ(elsewhere.requests(), 0u);
    EXPECT_EQ(service_.requests(), 2u);
}

TEST_F(TaskCommands, TextServiceCommandsGiveUpOnAStalledService) {
    // The service waits 1500 ms against limits of 200 ms. The functions are called directly, since
    // that is how the test can pass its own short limits.
    service_.delay = std::chrono::milliseconds(1500);
    const webview::TaskServiceSettings settings{
        .endpoint = service_.server.url("/"),
        .search_limits = {.connect = std::chrono::milliseconds(200),
                          .total = std::chrono::milliseconds(200)},
        .login_limits = {.connect = std::chrono::milliseconds(200),
                         .total = std::chrono::milliseconds(200)}};
    const CommandResult search =
        webview::search_data_source({{"keyword", "k"}}, "tok-secret", settings);
    EXPECT_TRUE(search.message().starts_with("API请求失败: ")) << search;
    const CommandResult login =
        webview::get_login_url({{"url", "u"}}, "tok-secret", settings, *database_);
    EXPECT_TRUE(login.message().starts_with("API请求失败: ")) << login;
}

TEST_F(TaskCommands, LoginPageIsStoredInTheLibraryAndEveryTasksRows) {
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'a'), (2, 'b')");
    // Two tasks share the address and a third row has another one, so the update must reach across
    // tasks without touching the last row.
    exec("INSERT INTO opt_task_dataori (task_id, name, url) VALUES "
         "(1, 's', 'https://s.example/'), (2, 's', 'https://s.example/'), (2, 't', 'other')");
    exec("INSERT INTO all_dataori_info (name, site) VALUES ('s', 'https://s.example/')");
    // The success flag is false, yet the link is used: this command goes by the result alone,
    // unlike the search.
    service_.body = R"({"success":false,"content":{"result":"https://s.example/login"}})";
    LogCapture log;
    EXPECT_EQ(run("get_login_url", {{"url", "https://s.example/"}}).json_text(),
              R"({"result":"https://s.example/login"})");
    EXPECT_EQ(service_.bodies[0], R"({"channel":"deepseek-v4-flash","json":{"url":)"
                                  R"("https://s.example/"},"token":"tok-secret",)"
                                  R"("type":"web_get_url_login"})");
    EXPECT_TRUE(log.contains("[登录URL] all_dataori_info 已更新 site=https://s.example/ "
                             "login_url=https://s.example/login"));
    EXPECT_TRUE(log.contains("[登录URL] opt_task_dataori 已更新 2 条记录 url=https://s.example/"));
    // The trailing comma is the third row's login address, which must stay empty.
    EXPECT_EQ(query_text("SELECT group_concat(login_url, ',') FROM opt_task_dataori"),
              "https://s.example/login,https://s.example/login,");
    EXPECT_EQ(query_text("SELECT login_url FROM all_dataori_info"), "https://s.example/login");

    const auto webview_log = logger::get("corvane::webview");
    const auto level = webview_log->level();
    // Lowered for a single call so that the two not-found messages can be captured, then put back
    // for the steps that follow.
    webview_log->set_level(spdlog::level::debug);
    // An address stored nowhere is still answered with its login page; there is just no row to
    // update.
    EXPECT_TRUE(run("get_login_url", {{"url", "nowhere"}}).ok());
    webview_log->set_level(level);
    EXPECT_TRUE(log.contains("[登录URL] all_dataori_info 未找到 site=nowhere, 跳过"));
    EXPECT_TRUE(log.contains("[登录URL] opt_task_dataori 未找到 url=nowhere, 跳过"));

    // An empty link, a number, a missing content and a reply that is no object all count as no
    // link. Only text that is not JSON, tried after the loop, is reported as a parsing failure.
    for (const char* body :
         {R"({"success":true,"content":{"result":""}})",
          R"({"success":true,"content":{"result":5}})", R"({"success":true})", R"([1])"}) {
        service_.body = body;
        EXPECT_EQ(run("get_login_url", {{"url", "u"}}), CommandResult::failure("API未返回登录链接"))
            << body;
    }
    service_.body = "{";
    EXPECT_TRUE(run("get_login_url", {{"url", "u"}}).message().starts_with("解析API响应失败: "));
}

} // namespace
