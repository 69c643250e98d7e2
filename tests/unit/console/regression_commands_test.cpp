/*
 * Checks how stored regression rows are grouped into batches, paged, listed, fetched and deleted
 * by the regression commands. The rows are written straight into regression_task, so that tests
 * can choose times, states and damaged results that a real run would rarely give. The history
 * command turns these rows into batches with a map of stages, and most tests compare that reply
 * through the history helper. Since batches come newest first, the created_at values handed to the
 * row helper decide the expected order.
 */
#include "console/regression_commands.h"
#include "support/console_database.h"

#include <fmt/format.h>

namespace {

using nlohmann::json;

// Rows written as the regression worker leaves them, with times of the test's choosing.
class RegressionCommands : public ConsoleDatabase {
protected:
    // Writes one row past the commands. The last parameter is bound once and used for both
    // created_at and updated_at, stage 2 gives the stage type "web_complete_02", and only status 3
    // gets an error message.
    void row(std::int64_t task_id, const std::string& batch_id, int stage, int status,
             const std::string& result, const std::string& created_at) {
        // The guard is declared before the statement, so the statement is destroyed first, while
        // the lock is still held.
        auto guard = database_->lock();
        SQLite::Statement insert(guard.connection(),
                                 "INSERT INTO regression_task (task_id, batch_id, stage, "
                                 "stage_type, status, result, error_msg, created_at, updated_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
        insert.bind(1, task_id);
        insert.bind(2, batch_id);
        insert.bind(3, stage);
        insert.bind(4, fmt::format("web_complete_0{}", stage));
        insert.bind(5, status);
        insert.bind(6, result);
        insert.bind(7, status == 3 ? "超时" : "");
        insert.bind(8, created_at);
        insert.exec();
    }

    // A whole run of four passed stages, one second apart.
    void full_batch(std::int64_t task_id, const std::string& batch_id, int minute) {
        // The stage number doubles as the second: minute 3 gives times from 10:03:01 to 10:03:04.
        // The fixed zero in front works because stages have one digit.
        for (int stage = 1; stage <= 4; ++stage) {
            row(task_id, batch_id, stage, 2, R"({"success":true,"content":["x"]})",
                fmt::format("2026-03-01 10:{:02}:0{}", minute, stage));
        }
    }

    json history(const json& args) { return reply_of(run("regression_history", args)); }

    // Keeps the order of the reply, because that order is part of what the tests check.
    static std::vector<std::string> batch_ids(const json& reply) {
        std::vector<std::string> ids;
        for (const json& batch : reply["list"]) {
            ids.push_back(batch["batch_id"]);
        }
        return ids;
    }
};

TEST_F(RegressionCommands, HistoryOfATaskWithoutRowsIsEmpty) {
    // Without page arguments the reply reports page 1 and a page size of 10.
    EXPECT_EQ(run("regression_history", {{"task_id", 7}}),
              CommandResult::success(R"({"list":[],"page":1,"page_size":10,"total":0})"));
    EXPECT_EQ(run("regression_list", {{"task_id", 7}}), CommandResult::success("[]"));
    // Zero, a numeric string and a missing id are refused by all three commands with the same
    // message.
    for (const json& args : {json{{"task_id", 0}}, json{{"task_id", "7"}}, json::object()}) {
        EXPECT_EQ(run("regression_history", args), CommandResult::failure("任务ID无效")) << args;
        EXPECT_EQ(run("regression_list", args), CommandResult::failure("任务ID无效")) << args;
        EXPECT_EQ(run("regression_delete", args), CommandResult::failure("任务ID无效")) << args;
    }
}

TEST_F(RegressionCommands, HistoryPagesThroughBatchesNewestFirst) {
    // The batches are inserted out of time order, so a listing by insertion would fail. The batch
    // of task 2 is the newest of all and must neither appear nor count.
    full_batch(1, "reg_a", 1);
    full_batch(1, "reg_c", 3);
    full_batch(1, "reg_b", 2);
    full_batch(2, "reg_other", 9);
    // Three batches at two per page fill page 1, leave one for page 2 and none for page 3. The
    // total stays 3 on each page, even past the end.
    const std::vector<std::vector<std::string>> pages = {{"reg_c", "reg_b"}, {"reg_a"}, {}};
    for (std::size_t page = 1; page <= pages.size(); ++page) {
        const json reply = history({{"task_id", 1}, {"page", page}, {"page_size", 2}});
        EXPECT_EQ(reply["total"], 3);
        EXPECT_EQ(reply["page"], page);
        EXPECT_EQ(reply["page_size"], 2);
        EXPECT_EQ(batch_ids(reply), pages[page - 1]) << page;
    }
    // A batch carries the time of its earliest row, here stage 1 at second 01.
    const json newest = history({{"task_id", 1}, {"page_size", 1}})["list"][0];
    EXPECT_EQ(newest["time"], "2026-03-01 10:03:01");
    EXPECT_EQ(newest["stages"]["stage_4"],
              json::parse(R"({"status":"completed","pass":true,"content":["x"],
                              "stage_type":"web_complete_04"})"));
    // Out-of-range pages and sizes give an empty window, never a failure.
    for (const json& window : {json{{"page", 0}}, json{{"page", -1}}, json{{"page_size", 0}},
                               json{{"page", 4}, {"page_size", 1}}}) {
        // The window is copied because the loop variable is const and the task id has to be added.
        json args = window;
        args["task_id"] = 1;
        const json reply = history(args);
        EXPECT_EQ(reply["list"], json::array()) << window;
        EXPECT_EQ(reply["total"], 3);
    }
}

TEST_F(RegressionCommands, HistoryPageFarBeyondTheEndIsEmptyRatherThanWrapping) {
    full_batch(1, "reg_a", 1);
    // With 2^62, page 5 gives an offset of 4 * 2^62 = 2^64, which wraps to 0 in 64 bits and would
    // show the first page again. The other two products overflow as well.
    const std::int64_t huge = std::int64_t{1} << 62;
    for (const json& args : {json{{"task_id", 1}, {"page", huge}, {"page_size", 4}},
                             json{{"task_id", 1}, {"page", 5}, {"page_size", huge}},
                             json{{"task_id", 1}, {"page", huge}, {"page_size", huge}}}) {
        const json reply = history(args);
        EXPECT_EQ(reply["list"], json::array()) << args;
        EXPECT_EQ(reply["total"], 1);
        // The requested page is echoed as sent, not clamped to the last real page.
        EXPECT_EQ(reply["page"], args["page"]);
    }
    // The first page of a huge size is the whole history.
    EXPECT_EQ(batch_ids(history({{"task_id", 1}, {"page_size", huge}})),
              std::vector<std::string>{"reg_a"});
}

TEST_F(RegressionCommands, HistoryGroupsPartialAndInterruptedRuns) {
    // An earlier full run whose stages 1 and 2 were run again later.
    full_batch(1, "reg_old", 1);
    // Leaves reg_old with stages 3 and 4, which is the state after a rerun, since running a stage
    // again removes its earlier rows from every batch.
    exec("DELETE FROM regression_task WHERE stage IN (1, 2)");
    // The number and the null in the content are there to be dropped; only the strings "a" and "b"
    // may reach the reply.
    row(1, "reg_new", 1, 2, R"({"success":true,"content":["a",1,"b",null]})",
        "2026-03-02 09:00:01");
    // Status 1 with an empty result is a stage that was started and never finished. It is reported
    // as pending.
    row(1, "reg_new", 2, 1, "", "2026-03-02 09:00:02");
    const json reply = history({{"task_id", 1}});
    EXPECT_EQ(reply["total"], 2);
    ASSERT_EQ(batch_ids(reply), (std::vector<std::string>{"reg_new", "reg_old"}));
    const json& fresh = reply["list"][0]["stages"];
    EXPECT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh["stage_1"]["content"], json::parse(R"(["a","b"])"));
    EXPECT_EQ(fresh["stage_1"]["pass"], true);
    EXPECT_EQ(fresh["stage_2"]["status"], "pending");
    const json& old = reply["list"][1];
    // With stages 1 and 2 gone, the earliest remaining row is stage 3, so the batch's time moves
    // to second 03.
    EXPECT_EQ(old["time"], "2026-03-01 10:01:03");
    EXPECT_EQ(old["stages"].size(), 2u);
    EXPECT_TRUE(old["stages"].contains("stage_3") && old["stages"].contains("stage_4"));
}

TEST_F(RegressionCommands, HistoryReadsEachStageResultStrictly) {
    // Only a JSON true counts as passed, so the string "true" does not, and content that is not an
    // array becomes an empty one. When content is an object, its own content is read, and a true
    // on either level gives a pass in the two mixed cases.
    const std::pair<std::string, json> cases[] = {
        {R"({"success":false,"content":["y"]})", {{"pass", false}, {"content", {"y"}}}},
        {R"({"success":"true","content":"z"})", {{"pass", false}, {"content", json::array()}}},
        {R"(not json)", {{"pass", false}, {"content", json::array()}}},
        {R"([true])", {{"pass", false}, {"content", json::array()}}},
        // The answer one level down, as the page reads it when it arrives.
        {R"({"success":false,"content":{"success":true,"content":["x",2]}})",
         {{"pass", true}, {"content", {"x"}}}},
        {R"({"content":{"success":"true","content":["w"]}})",
         {{"pass", false}, {"content", {"w"}}}},
        {R"({"success":true,"content":{"success":false}})",
         {{"pass", true}, {"content", json::array()}}},
    };
    // Each case gets an earlier day than the one before, the 20th, then the 19th and so on.
    // Newest-first order then equals table order, and list[index] belongs to cases[index].
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        row(1, fmt::format("reg_{}", index), 1, 2, cases[index].first,
            fmt::format("2026-03-{:02} 08:00:00", 20 - index));
    }
    // This row is the oldest and so comes last. Its result claims success, but a failed status
    // must still give pass false.
    row(1, "reg_failed", 1, 3, R"({"success":true})", "2026-03-01 08:00:00");
    const json list = history({{"task_id", 1}})["list"];
    ASSERT_EQ(list.size(), std::size(cases) + 1);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const json& entry = list[index]["stages"]["stage_1"];
        EXPECT_EQ(entry["status"], "completed") << cases[index].first;
        EXPECT_EQ(entry["pass"], cases[index].second["pass"]) << cases[index].first;
        EXPECT_EQ(entry["content"], cases[index].second["content"]) << cases[index].first;
    }
    EXPECT_EQ(list.back()["stages"]["stage_1"],
              json::parse(R"({"status":"failed","pass":false,"content":[],
                              "stage_type":"web_complete_01"})"));
}

TEST_F(RegressionCommands, RowsWithoutABatchGroupBySecond) {
    // With an empty batch id, rows created in the same second form one batch. The row five seconds
    // later starts another, although it repeats stage 1.
    row(1, "", 1, 2, "{}", "2026-01-01 08:00:00");
    row(1, "", 2, 2, "{}", "2026-01-01 08:00:00");
    row(1, "", 1, 3, "", "2026-01-01 08:00:05");
    const json list = history({{"task_id", 1}})["list"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["batch_id"], "");
    EXPECT_EQ(list[0]["time"], "2026-01-01 08:00:05");
    EXPECT_EQ(list[0]["stages"].size(), 1u);
    EXPECT_EQ(list[1]["stages"].size(), 2u);
}

TEST_F(RegressionCommands, DeleteRemovesOneStageFromEveryBatch) {
    full_batch(1, "reg_a", 1);
    full_batch(1, "reg_b", 2);
    full_batch(2, "reg_c", 3);
    // A stage is deleted from every batch of the given task, while the rows of other tasks stay.
    EXPECT_EQ(run("regression_delete", {{"task_id", 1}, {"stage", 2}}), CommandResult::empty());
    const json list = history({{"task_id", 1}})["list"];
    for (const json& batch : list) {
        EXPECT_FALSE(batch["stages"].contains("stage_2")) << batch;
        EXPECT_EQ(batch["stages"].size(), 3u);
    }
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM regression_task WHERE task_id = 2"), "4");

    // Without a stage only stage 0 goes: normally nothing.
    EXPECT_EQ(run("regression_delete", {{"task_id", 1}}), CommandResult::empty());
    // Two batches of four rows lost one row each, which leaves six. The second delete must not
    // lower that number.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM regression_task WHERE task_id = 1"), "6");
}

TEST_F(RegressionCommands, ListAndGetAnswerWholeRowsInFieldOrder) {
    // Both rows have the same time, so the time alone cannot order them. The row with id 2 and
    // stage 1 is expected in front of the one inserted first.
    row(3, "reg_a", 2, 3, "", "2026-03-01 10:00:02");
    row(3, "reg_a", 1, 2, R"({"success":true})", "2026-03-01 10:00:02");
    // The text is compared as it stands because parsing it would hide the order of the keys. The
    // stored result is sent as an escaped string, not as nested JSON.
    const std::string first =
        R"({"id":2,"task_id":3,"batch_id":"reg_a","stage":1,"stage_type":"web_complete_01",)"
        R"("status":2,"result":"{\"success\":true}","error_msg":"",)"
        R"("created_at":"2026-03-01 10:00:02","updated_at":"2026-03-01 10:00:02"})";
    const CommandResult list = run("regression_list", {{"task_id", 3}});
    ASSERT_TRUE(list.ok()) << list;
    EXPECT_TRUE(list.json_text().starts_with("[" + first + ",{\"id\":1,")) << list;
    EXPECT_EQ(run("regression_get", {{"id", 2}}), CommandResult::success(first));
    // An unknown id is reported as a missing record, while an unusable id gets a message of its
    // own.
    EXPECT_EQ(run("regression_get", {{"id", 99}}), CommandResult::failure("记录不存在"));
    for (const json& args : {json{{"id", 0}}, json{{"id", "2"}}, json::object()}) {
        EXPECT_EQ(run("regression_get", args), CommandResult::failure("记录ID无效")) << args;
    }
}

} // namespace
