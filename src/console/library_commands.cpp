/*
 * Turns page arguments into repository calls on the data-source and content libraries and shapes
 * the rows into JSON replies. Arguments that can be refused are checked before the database guard
 * is taken, and the guard then covers the queries of the command, so a look-up and the insert that
 * depends on it stay together. Both content views go through one builder, which adds the
 * publishing records and status counts and derives the editor page of each record. A failed
 * repository call ends the command with a message that carries the database error.
 */
#include "console/library_commands.h"

#include "analysis/html_sanitizer.h"
#include "console/ipc_channel.h"
#include "console/name_limits.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/text_checks.h"
#include "storage/library_repositories.h"
#include "storage/repositories.h"

namespace webview {
namespace {

using nlohmann::ordered_json;

// Counted in characters, not bytes, so a cut summary of Chinese text takes more than 200 bytes.
constexpr std::size_t summary_length = 200;

std::string_view without_repeated_prefix(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    return text;
}

// The content object of the list (with each source's account) or of the detail view.
enum class SourceAccount { include, leave_out };

// Runs two more queries for the content it is given, so the caller must hold the database guard,
// and a list of 50 contents costs 100 queries on top of its own.
ordered_json content_object(db::Connection& connection, const db::PublishContent& content,
                            SourceAccount account) {
    // A content whose records or counts cannot be read is shown without them.
    auto records = db::repositories::list_publish_records(connection, content.id);
    auto counts = db::repositories::count_publish_statuses(connection, content.id);
    // A failed count falls back to default counts instead of failing the whole reply.
    const db::PublishStatusCounts status_counts = counts.value_or(db::PublishStatusCounts{});
    auto sources = ordered_json::array();
    // value_or returns a vector of its own, which the loop keeps alive until it ends. A failed
    // read gives an empty vector, so "sources" is then an empty array and not null.
    for (const db::PublishRecord& record : records.value_or(std::vector<db::PublishRecord>{})) {
        ordered_json source = {
            {"record_id", record.id},
            {"data_source_id", record.data_source_id},
            {"data_source_name", record.data_source_name},
            {"data_source_url", record.data_source_url},
            {"draft_url", derive_draft_url(record.draft_url, record.data_source_url)},
            {"platform", record.platform_name}};
        // The key is left out entirely for the detail view, not sent as an empty text. It is added
        // here, between "platform" and "status", because ordered_json keeps keys in the order of
        // insertion.
        if (account == SourceAccount::include) {
            source["account"] = record.account;
        }
        source["status"] = record.status;
        // The "time" key is present in both cases; a record without a publish time carries null.
        source["time"] =
            record.publish_time ? ordered_json(*record.publish_time) : ordered_json(nullptr);
        sources.push_back(std::move(source));
    }
    return {{"id", content.id},
            {"task_id", content.task_id},
            {"title", content.title},
            {"cat", content.category},
            {"words", content.word_count},
            {"content", content.content},
            {"keyword", content.keyword},
            {"time", content.created_at},
            {"summary", content.summary},
            {"draft", status_counts.draft},
            {"submitted", status_counts.submitted},
            {"pending", status_counts.pending},
            {"sources", std::move(sources)}};
}

} // namespace

// --- data sources ---

CommandResult list_accounts(db::DbManager& database) {
    // The guard lives only inside the lambda, so the lock is released before the reply is built
    // from the fetched rows.
    auto sources = [&] {
        auto guard = database.lock();
        return db::repositories::list_data_sources(guard.connection());
    }();
    if (!sources) {
        return CommandResult::failure("查询数据源失败: ", sources.error());
    }
    // Starting from an explicit array makes an empty library answer [] instead of null.
    auto reply = ordered_json::array();
    for (const db::DataSource& source : *sources) {
        reply.push_back({{"id", source.id},
                         {"name", source.name},
                         {"site", source.site},
                         {"login", source.login_url},
                         {"pub", source.pub_url}});
    }
    return CommandResult::from_json(reply);
}

// Only the name is checked; site, login and publishing addresses go to the insert as they were
// read. No look-up for an entry with the same site is made here, unlike in
// sync_site_to_data_sources.
CommandResult add_account(const nlohmann::json& args, db::DbManager& database) {
    const db::repositories::NewDataSource source{.name = command_args::text(args, "name"),
                                                 .site = command_args::text(args, "site"),
                                                 .login_url = command_args::text(args, "login"),
                                                 .pub_url = command_args::text(args, "pub")};
    if (source.name.empty()) {
        return CommandResult::failure("数据源名称不能为空");
    }
    if (auto refused = name_too_long(source.name, "数据源名称")) {
        return *refused;
    }
    auto guard = database.lock();
    auto id = db::repositories::insert_data_source(guard.connection(), source);
    if (!id) {
        return CommandResult::failure("新增数据源失败: ", id.error());
    }
    return CommandResult::from_json(ordered_json{{"id", *id}});
}

// Only a failed delete is reported; the command does not look at whether a row was there.
CommandResult delete_account(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("数据源ID无效");
    }
    auto guard = database.lock();
    if (auto deleted = db::repositories::delete_data_source(guard.connection(), id); !deleted) {
        return CommandResult::failure("删除数据源失败: ", deleted.error());
    }
    return CommandResult::empty();
}

std::string site_display_name(std::string_view site_url) {
    std::string_view name = without_repeated_prefix(site_url, "https://");
    name = without_repeated_prefix(name, "http://");
    return std::string(without_repeated_prefix(name, "www."));
}

// Works in two independent halves, library first and task second. Each half looks for the address
// and inserts it when missing, so a second call with the same arguments adds nothing and answers
// false for all three flags.
CommandResult sync_site_to_data_sources(const nlohmann::json& args, db::DbManager& database) {
    const std::string site_url = command_args::text(args, "site_url");
    const int64_t task_id = command_args::integer_or(args, "task_id");
    if (site_url.empty()) {
        return CommandResult::failure("网站URL不能为空");
    }
    if (task_id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    const auto log = logger::get("corvane::webview");
    // One guard spans both look-ups and both inserts, so nobody else who takes this lock can add
    // the same site between a check and its insert.
    auto guard = database.lock();
    auto& connection = guard.connection();
    const std::string name = site_display_name(site_url);

    auto existing = db::repositories::find_data_source_by_site(connection, site_url);
    if (!existing) {
        return CommandResult::failure("查询全局数据源失败: ", existing.error());
    }
    bool global_added = false;
    // The outer result tells whether the query worked, the inner one whether an entry was found;
    // only a missing entry leads to an insert.
    if (!*existing) {
        auto inserted = db::repositories::insert_data_source(
            connection, {.name = name, .site = site_url, .login_url = "", .pub_url = ""});
        if (!inserted) {
            return CommandResult::failure("写入全局数据源失败: ", inserted.error());
        }
        log->info("[同步] 已添加全局数据源: {} (id=new)", site_url);
        global_added = true;
    }

    // Read even when the library already had the site, because the task may still lack it.
    auto task_sources = db::repositories::list_task_data_sources(connection, task_id);
    if (!task_sources) {
        return CommandResult::failure("查询任务数据源失败: ", task_sources.error());
    }
    bool task_added = false;
    if (std::ranges::find(*task_sources, site_url, &db::TaskDataSource::url) ==
        task_sources->end()) {
        auto inserted =
            db::repositories::insert_task_data_source(connection, task_id, name, site_url, name);
        if (!inserted) {
            return CommandResult::failure("写入任务数据源失败: ", inserted.error());
        }
        log->info("[同步] 已添加任务数据源: {} → task_id={}", site_url, task_id);
        task_added = true;
    }
    return CommandResult::from_json(nlohmann::json{{"added", global_added || task_added},
                                                   {"global_added", global_added},
                                                   {"task_added", task_added}});
}

// --- contents ---

CommandResult content_list(const nlohmann::json& args, db::DbManager& database) {
    // A task id below 1 means no filter: 0 passes nullopt to the query, while 7 passes 7.
    const int64_t task_id = command_args::integer_or(args, "task_id");
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto contents = db::repositories::list_contents(
        connection, task_id >= 1 ? std::optional(task_id) : std::nullopt);
    if (!contents) {
        return CommandResult::failure("查询内容失败: ", contents.error());
    }
    auto reply = ordered_json::array();
    for (const db::PublishContent& content : *contents) {
        reply.push_back(content_object(connection, content, SourceAccount::include));
    }
    return CommandResult::from_json(reply);
}

CommandResult content_get(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("内容ID无效");
    }
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto content = db::repositories::get_content(connection, id);
    if (!content) {
        return CommandResult::failure("查询内容失败: ", content.error());
    }
    // A query that worked but found no row is reported apart from a database error.
    if (!*content) {
        return CommandResult::failure("内容不存在");
    }
    return CommandResult::from_json(
        content_object(connection, **content, SourceAccount::leave_out));
}

// The cut text is a prefix of the plain text, so a smaller byte size proves that something was
// cut. A text of 200 characters comes back unchanged, one of 201 becomes its first 200 and "...",
// and an empty one stays empty.
std::string content_summary(std::string_view content) {
    const std::string text = html_sanitizer::plain_text(content);
    const std::string_view shown = first_chars(text, summary_length);
    return shown.size() < text.size() ? std::string(shown) + "..." : text;
}

CommandResult content_save(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    const std::string content = command_args::text(args, "content");
    // The summary is computed anew from the content at each save, so one sent by the page is not
    // used. The word count, in contrast, is taken from the arguments and not counted here.
    const db::ContentValues values{.title = command_args::text(args, "title"),
                                   .category = command_args::text(args, "category"),
                                   .word_count = command_args::integer_or(args, "word_count"),
                                   .content = content,
                                   .summary = content_summary(content)};
    if (values.title.empty()) {
        return CommandResult::failure("内容标题不能为空");
    }
    if (auto refused = name_too_long(values.title, "内容标题")) {
        return *refused;
    }
    auto guard = database.lock();
    auto& connection = guard.connection();
    if (id < 1) {
        // The task id and the keyword are read only for a new content; an update does not pass
        // them on, so changed values sent with an existing id have no effect.
        auto inserted =
            db::repositories::insert_content(connection, command_args::integer_or(args, "task_id"),
                                             command_args::text(args, "keyword"), values);
        if (!inserted) {
            return CommandResult::failure("创建内容失败: ", inserted.error());
        }
        return CommandResult::from_json(nlohmann::json{{"id", *inserted}, {"updated", false}});
    }
    // The update reports the number of changed rows, which is how an unknown id is told from a
    // successful save without a query beforehand.
    auto changed = db::repositories::update_content(connection, id, values);
    if (!changed) {
        return CommandResult::failure("更新内容失败: ", changed.error());
    }
    if (*changed == 0) {
        return CommandResult::failure("内容不存在");
    }
    return CommandResult::from_json(nlohmann::json{{"id", id}, {"updated", true}});
}

CommandResult content_delete(const nlohmann::json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("内容ID无效");
    }
    auto guard = database.lock();
    if (auto deleted = db::repositories::delete_content(guard.connection(), id); !deleted) {
        return CommandResult::failure("删除失败: ", deleted.error());
    }
    return CommandResult::empty();
}

// Fills the gaps and leaves existing records alone: for task sources 4, 5 and 6 with a record for
// 5, only 4 and 6 are inserted. A task without sources still answers "ok". The first failing query
// ends the loop, so later sources are not reached in that call.
CommandResult content_init_sources(const nlohmann::json& args, db::DbManager& database) {
    const int64_t content_id = command_args::integer_or(args, "content_id");
    const int64_t task_id = command_args::integer_or(args, "task_id");
    if (content_id < 1 || task_id < 1) {
        return CommandResult::failure("参数无效");
    }
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto sources = db::repositories::list_task_data_sources(connection, task_id);
    if (!sources) {
        return CommandResult::failure("查询数据源失败: ", sources.error());
    }
    for (const db::TaskDataSource& source : *sources) {
        auto exists = db::repositories::publish_record_exists(connection, content_id, source.id);
        if (!exists) {
            return CommandResult::failure("初始化发布记录失败: ", exists.error());
        }
        if (*exists) {
            continue;
        }
        if (auto inserted = db::repositories::insert_publish_record(connection, content_id, source);
            !inserted) {
            return CommandResult::failure("初始化发布记录失败: ", inserted.error());
        }
    }
    return CommandResult::from_json(nlohmann::json{{"status", "ok"}});
}

const std::array<DraftUrlPlatform, 16> DRAFT_URL_PLATFORMS = {{
    {{"zhihu", ""}, "https://www.zhihu.com/creator/drafts"},
    {{"juejin", ""}, "https://juejin.cn/editor/drafts"},
    {{"csdn", ""}, "https://mp.csdn.net/mp_blog/creation/editor"},
    {{"weibo", ""}, "https://weibo.com/upload/draft"},
    {{"bilibili", "b23"}, "https://member.bilibili.com/platform/upload/video"},
    {{"baijiahao", "baidu"}, "https://baijiahao.baidu.com/editor/draft"},
    {{"douban", ""}, "https://www.douban.com/update/"},
    {{"jianshu", ""}, "https://www.jianshu.com/writer"},
    {{"xueqiu", ""}, "https://xueqiu.com/statuses/draft"},
    {{"segmentfault", ""}, "https://segmentfault.com/write"},
    {{"cnblogs", ""}, "https://i.cnblogs.com/posts/drafts"},
    {{"toutiao", ""}, "https://mp.toutiao.com/profile_v4/graphic/publish"},
    {{"xiaohongshu", ""}, "https://creator.xiaohongshu.com/publish/publish"},
    {{"sohu", ""}, "https://mp.sohu.com/mpfe/v3/drafts"},
    {{"woshipm", ""}, "https://www.woshipm.com/creation"},
    {{"yuque", ""}, "https://www.yuque.com/dashboard/drafts"},
}};

// A stored address wins without being looked at further. Otherwise the table is searched row by
// row, both keys of a row before the next row.
std::string derive_draft_url(std::string_view stored_draft_url, std::string_view data_source_url) {
    if (!stored_draft_url.empty()) {
        return std::string(stored_draft_url);
    }
    const auto log = logger::get("corvane::webview");
    // The keys are plain ASCII letters and digits.
    const std::string lower = text_checks::ascii_lower(data_source_url);
    for (const DraftUrlPlatform& platform : DRAFT_URL_PLATFORMS) {
        for (std::string_view key : platform.keys) {
            // An empty string is contained in every text, so without the first test the unused
            // second key of the first row would match each address.
            if (!key.empty() && text_checks::contains(lower, key)) {
                log->debug("[draft_url] 从平台映射推导: platform={}, url={}", platform.keys[0],
                           platform.editor_page);
                return std::string(platform.editor_page);
            }
        }
    }
    // The fallback returns the address in its original case, since the lower-cased copy serves
    // only the search; an empty address gives an empty result.
    log->debug("[draft_url] 无法推导，使用数据源URL: {}", data_source_url);
    return std::string(data_source_url);
}

} // namespace webview
