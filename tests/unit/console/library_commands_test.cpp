/*
 * Runs the account, site sync and article commands by name and checks both their replies and the
 * rows they leave behind. A test usually seeds tables with exec, sends JSON arguments through run,
 * compares the CommandResult, and then reads the tables back with query_text. Expected ids depend
 * on the order of inserts inside a test, so a new insert in the middle shifts the numbers that
 * follow. The helpers for site names, summaries and draft addresses are called directly, without a
 * command.
 */
#include "console/library_commands.h"
#include "support/console_database.h"

namespace {

using nlohmann::json;

class LibraryCommands : public ConsoleDatabase {
protected:
    json accounts() { return reply_of(run("list_accounts", {})); }

    // Goes through content_save instead of inserting by SQL, so the row also gets whatever the
    // command derives, such as the summary. A reply without an id yields 0, which content_get and
    // content_delete refuse.
    int64_t add_content(int64_t task_id, const std::string& title, const std::string& content) {
        const json reply = reply_of(
            run("content_save",
                {{"task_id", task_id}, {"title", title}, {"content", content}, {"keyword", "词"}}));
        return reply.value("id", int64_t{0});
    }
};

TEST_F(LibraryCommands, AccountsAreAddedListedAndDeletedOneRowAtATime) {
    EXPECT_EQ(run("list_accounts", {}), CommandResult::success("[]"));
    EXPECT_EQ(run("add_account", {{"site", "https://a.test"}}),
              CommandResult::failure("数据源名称不能为空"));
    // A name of one space passes, so the check for an empty name does not trim.
    EXPECT_EQ(
        reply_of(run("add_account", {{"name", " "}, {"site", "s"}, {"login", "l"}, {"pub", "p"}})),
        json::parse(R"({"id":1})"));
    EXPECT_EQ(run("list_accounts", {}),
              CommandResult::success(R"([{"id":1,"name":" ","site":"s","login":"l","pub":"p"}])"));

    // Two entries may share a name; each row's own button deletes that row only.
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(run("add_account", {{"name", "知乎 \"号\""}}).ok());
    }
    // The first account holds id 1 and the two copies got 2 and 3, so rows 1 and 3 must remain.
    EXPECT_EQ(run("delete_account", {{"id", 2}}), CommandResult::empty());
    const json left = accounts();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1]["id"], 3);
    EXPECT_EQ(left[1]["name"], "知乎 \"号\"");
    // Row 3 still exists here, so a string id that was converted, or a lookup by name, would
    // delete it. Each of these must be refused before that.
    for (const json& args : {json{{"id", 0}}, json{{"id", "3"}}, json{{"name", "知乎 \"号\""}}}) {
        EXPECT_EQ(run("delete_account", args), CommandResult::failure("数据源ID无效")) << args;
    }
    // Deleting an id that matches no row is a success that changes nothing.
    EXPECT_EQ(run("delete_account", {{"id", 99}}), CommandResult::empty());
    EXPECT_EQ(accounts().size(), 2u);
}

TEST_F(LibraryCommands, SiteNamesDropSchemeAndWww) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.a.test/p?q=1", "a.test/p?q=1"},
        {"http://http://www.www.b.test", "b.test"},
        {"https://http://c.test", "c.test"},
        {"www.d.test", "d.test"},
        {"e.test/www.x", "e.test/www.x"},
    };
    for (const auto& [site, name] : cases) {
        EXPECT_EQ(webview::site_display_name(site), name) << site;
    }
}

TEST_F(LibraryCommands, SyncAddsTheSiteOnceToTheLibraryAndOncePerTask) {
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'one'), (2, 'two')");
    const json sync_one = {{"site_url", "https://www.a.test"}, {"task_id", 1}};
    // The steps share one database and must run in this order. The first creates both rows, the
    // second finds both, and the third finds the library row but adds one for task 2, so added is
    // true there although global_added is false.
    const struct {
        json args;
        std::string reply;
    } steps[] = {
        {sync_one, R"({"added":true,"global_added":true,"task_added":true})"},
        {sync_one, R"({"added":false,"global_added":false,"task_added":false})"},
        {{{"site_url", "https://www.a.test"}, {"task_id", 2}},
         R"({"added":true,"global_added":false,"task_added":true})"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(run("sync_site_to_data_sources", step.args), CommandResult::success(step.reply))
            << step.args;
    }
    // The library row is named by the shortened site but keeps the address exactly as it was sent.
    EXPECT_EQ(query_text("SELECT name || '|' || site FROM all_dataori_info"),
              "a.test|https://www.a.test");
    // The shortened site name also serves as the keyword of the task's row.
    EXPECT_EQ(query_text("SELECT group_concat(task_id || ':' || name || ':' || keyword) "
                         "FROM opt_task_dataori"),
              "1:a.test:a.test,2:a.test:a.test");

    // A library row of another name with that site counts as present.
    exec("INSERT INTO all_dataori_info (name, site) VALUES ('别名', 'b.test')");
    // The derived name would be "b.test", which differs from the stored name, so global_added can
    // only be false because the match is on site.
    EXPECT_EQ(run("sync_site_to_data_sources", {{"site_url", "b.test"}, {"task_id", 1}}),
              CommandResult::success(R"({"added":true,"global_added":false,"task_added":true})"));
}

TEST_F(LibraryCommands, SyncChecksItsArgumentsAndKeepsTheLibraryRowWhenTheTaskIsMissing) {
    EXPECT_EQ(run("sync_site_to_data_sources", {{"task_id", 1}}),
              CommandResult::failure("网站URL不能为空"));
    EXPECT_EQ(run("sync_site_to_data_sources", {{"site_url", "a.test"}, {"task_id", 0}}),
              CommandResult::failure("任务ID无效"));
    // Task 42 does not exist, so writing the task's row fails in the database. Only the start of
    // the message is compared, which leaves the database's own wording open.
    const CommandResult missing_task =
        run("sync_site_to_data_sources", {{"site_url", "a.test"}, {"task_id", 42}});
    EXPECT_TRUE(missing_task.message().starts_with("写入任务数据源失败: 数据库错误: "))
        << missing_task;
    // The library row is written separately from the task's row and is not rolled back with it.
    EXPECT_EQ(query_text("SELECT site FROM all_dataori_info"), "a.test");
}

TEST_F(LibraryCommands, ContentSummaryCountsCharacters) {
    const std::string latin200(200, 'a');
    // Each of these characters takes three bytes in UTF-8, so the string is 600 bytes long. A
    // limit counted in bytes would cut it, possibly in the middle of a character.
    std::string chinese200;
    for (int i = 0; i < 200; ++i) {
        chinese200 += "文";
    }
    // Exactly 200 characters pass unchanged. The 201st is dropped and replaced by three dots,
    // which come on top of the 200.
    EXPECT_EQ(webview::content_summary(latin200), latin200);
    EXPECT_EQ(webview::content_summary(latin200 + "b"), latin200 + "...");
    EXPECT_EQ(webview::content_summary(chinese200), chinese200);
    EXPECT_EQ(webview::content_summary(chinese200 + "字"), chinese200 + "...");
    EXPECT_EQ(webview::content_summary(""), "");
    // An article's summary is its text: tags dropped, entities decoded, blocks apart.
    EXPECT_EQ(webview::content_summary("<h2>引言</h2><p>R&amp;D &lt;NO&gt;&nbsp; <b>提速</b>"
                                       "</p>\n<script>x()</script><ul><li>一</li><li>二</li></ul>"),
              "引言 R&D <NO> 提速 一 二");
    // The two blocks are joined by a space, which makes 202 characters of text, so the cut falls
    // right after the first block.
    EXPECT_EQ(webview::content_summary("<p>" + latin200 + "</p><p>b</p>"), latin200 + "...");

    // The same cut must reach the stored summary column when the article is saved through the
    // command.
    const int64_t id = add_content(3, "标题", latin200 + "b");
    EXPECT_EQ(query_text("SELECT summary FROM publish_contents WHERE id = " + std::to_string(id)),
              latin200 + "...");
}

TEST_F(LibraryCommands, ContentSaveInsertsUpdatesAndRefusesALostUpdate) {
    EXPECT_EQ(run("content_save", {{"content", "x"}}), CommandResult::failure("内容标题不能为空"));
    // The title is the one field refused when missing; content may be left out.
    EXPECT_EQ(run("content_save", {{"title", "t"}, {"task_id", 3}, {"keyword", "词"}}),
              CommandResult::success(R"({"id":1,"updated":false})"));
    // An update writes title, content and word count but ignores task_id and keyword. The row
    // therefore keeps task 3 and its first keyword, although 9 and another word are sent.
    EXPECT_EQ(run("content_save", {{"id", 1},
                                   {"title", "新"},
                                   {"content", "正文"},
                                   {"word_count", 2},
                                   {"task_id", 9},
                                   {"keyword", "别的"}}),
              CommandResult::success(R"({"id":1,"updated":true})"));
    EXPECT_EQ(query_text("SELECT title || '|' || content || '|' || word_count || '|' || task_id "
                         "|| '|' || keyword FROM publish_contents"),
              "新|正文|2|3|词");

    // Saving into a row that no longer exists must not report the article as saved.
    EXPECT_EQ(run("content_save", {{"id", 77}, {"title", "丢失"}}),
              CommandResult::failure("内容不存在"));
    // The refused save must not fall back to inserting a new row either.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM publish_contents"), "1");
}

TEST_F(LibraryCommands, ContentsListWithTheirRecordsAndCounts) {
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'one')");
    // The host is partly in capitals to show that the platform lookup ignores case while the
    // stored address keeps its spelling.
    exec("INSERT INTO opt_task_dataori (id, task_id, name, url) VALUES "
         "(10, 1, '知乎', 'https://ZHIHU.com/people/x'), (11, 1, '博客', 'https://blog.test')");
    const int64_t first = add_content(1, "一", "甲");
    // Only the first article exists at this point, so the update needs no WHERE. Backdating it
    // keeps the newest-first check below from resting on two saves made in the same moment.
    exec("UPDATE publish_contents SET created_at = '2026-01-01 00:00:00'");
    const int64_t second = add_content(2, "二", "乙");

    // Running this twice must still leave one record per source. The two sources of task 1 give
    // two records, not four.
    EXPECT_EQ(run("content_init_sources", {{"content_id", first}, {"task_id", 1}}),
              CommandResult::success(R"({"status":"ok"})"));
    EXPECT_EQ(run("content_init_sources", {{"content_id", first}, {"task_id", 1}}),
              CommandResult::success(R"({"status":"ok"})"));
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM publish_records"), "2");
    // This record names no data source and is already published. It becomes the third entry of the
    // list and is the only one with a publish time.
    exec("INSERT INTO publish_records (content_id, platform_name, status, publish_time) VALUES "
         "(" +
         std::to_string(first) + ", 'p', 'published', '2026-02-01')");

    // A missing, zero or negative task id lists the articles of every task, whereas an unknown
    // positive id gives an empty list.
    for (const json& args : {json::object(), json{{"task_id", 0}}, json{{"task_id", -1}}}) {
        const json all = reply_of(run("content_list", args));
        ASSERT_EQ(all.size(), 2u) << args;
        EXPECT_EQ(all[0]["id"], second);
    }
    EXPECT_EQ(run("content_list", {{"task_id", 5}}), CommandResult::success("[]"));
    const json listed = reply_of(run("content_list", {{"task_id", 1}}));
    ASSERT_EQ(listed.size(), 1u);
    // The two records made by content_init_sources are pending. The published one enters none of
    // the three counts.
    EXPECT_EQ(listed[0]["pending"], 2);
    EXPECT_EQ(listed[0]["draft"], 0);
    EXPECT_EQ(listed[0]["submitted"], 0);
    ASSERT_EQ(listed[0]["sources"].size(), 3u);
    // The draft address comes from the platform table because the source's host is recognised, and
    // a record without a publish time sends null, not an empty string.
    EXPECT_EQ(listed[0]["sources"][0], json::parse(R"({"record_id":1,"data_source_id":10,
        "data_source_name":"知乎","data_source_url":"https://ZHIHU.com/people/x",
        "draft_url":"https://www.zhihu.com/creator/drafts","platform":"知乎","account":"",
        "status":"pending","time":null})"));
    // A host the platform table does not know falls back to the source's own address.
    EXPECT_EQ(listed[0]["sources"][1]["draft_url"], "https://blog.test");
    EXPECT_EQ(listed[0]["sources"][2]["time"], "2026-02-01");

    const json detail = reply_of(run("content_get", {{"id", first}}));
    // The list sends an account key for each source; the single article leaves that key out.
    EXPECT_FALSE(detail["sources"][0].contains("account"));
    EXPECT_EQ(detail["title"], "一");
    EXPECT_EQ(run("content_get", {{"id", 0}}), CommandResult::failure("内容ID无效"));
    EXPECT_EQ(run("content_get", {{"id", 404}}), CommandResult::failure("内容不存在"));

    // Deleting an article takes its records along, including the one inserted by hand, so the
    // count falls from three to zero.
    EXPECT_EQ(run("content_delete", {{"id", first}}), CommandResult::empty());
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM publish_records"), "0");
    EXPECT_EQ(run("content_delete", {{"id", 0}}), CommandResult::failure("内容ID无效"));
}

TEST_F(LibraryCommands, InitSourcesChecksItsArguments) {
    // A zero id and a numeric string are refused alike, with one message for both arguments.
    for (const json& args :
         {json{{"content_id", 0}, {"task_id", 1}}, json{{"content_id", 1}, {"task_id", "1"}}}) {
        EXPECT_EQ(run("content_init_sources", args), CommandResult::failure("参数无效"));
    }
    exec("INSERT INTO opt_tasks (id, name) VALUES (1, 'one')");
    exec("INSERT INTO opt_task_dataori (task_id, name) VALUES (1, 'a')");
    // Task 2 has no sources, so nothing is inserted and the reply is ok even though article 1 does
    // not exist.
    EXPECT_EQ(run("content_init_sources", {{"content_id", 1}, {"task_id", 2}}),
              CommandResult::success(R"({"status":"ok"})"));
    // Task 1 does have a source, so a record for the missing article 5 is attempted and the
    // database refuses it.
    const CommandResult no_content =
        run("content_init_sources", {{"content_id", 5}, {"task_id", 1}});
    EXPECT_TRUE(no_content.message().starts_with("初始化发布记录失败: 数据库错误: ")) << no_content;
}

TEST_F(LibraryCommands, DraftUrlsComeFromTheStoredValueOrThePlatformTable) {
    // A stored address wins. Otherwise the lower-cased source is looked up in the platform table,
    // and an unknown source comes back as typed. The "baidu.com/weibo" case shows that the path
    // counts too and that weibo is preferred to baidu there.
    const struct {
        std::string stored;
        std::string source;
        std::string expected;
    } cases[] = {
        {"https://saved.test/d", "https://zhihu.com", "https://saved.test/d"},
        {"", "https://WWW.ZHIHU.COM/x", "https://www.zhihu.com/creator/drafts"},
        {"", "https://baidu.com/weibo", "https://weibo.com/upload/draft"},
        {"", "https://b23.tv/abc", "https://member.bilibili.com/platform/upload/video"},
        {"", "https://news.baidu.com", "https://baijiahao.baidu.com/editor/draft"},
        {"", "https://Blog.Test/Path", "https://Blog.Test/Path"},
        {"", "", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(webview::derive_draft_url(each.stored, each.source), each.expected)
            << each.source;
    }
    // Adding or removing a platform means changing this count as well.
    ASSERT_EQ(webview::DRAFT_URL_PLATFORMS.size(), 16u);
    for (const auto& platform : webview::DRAFT_URL_PLATFORMS) {
        EXPECT_TRUE(platform.editor_page.starts_with("https://")) << platform.editor_page;
    }
}

} // namespace
