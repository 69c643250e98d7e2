/*
 * Answers the pages' commands on optimisation tasks, their data sources and the develop records
 * made from those sources. A handler reads its arguments, runs its repository statements under the
 * database lock and returns JSON or a failure text. The search and the login link come from the
 * text service, and the link is stored after the service has answered. The data builds up in
 * order: a source added to a task is also entered in a shared library when its url is new there,
 * and develop_init then gives a record to the task's sources that have none.
 */
#include "console/task_commands.h"

#include "console/name_limits.h"
#include "console/text_service_reply.h"

#include "analysis/unicode_text.h"
#include "automation/ai_cdp.h"
#include "automation/text_service.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "storage/api_records.h"
#include "storage/develop_repositories.h"
#include "storage/library_repositories.h"
#include "storage/repositories.h"

#include <algorithm>
#include <array>
#include <limits>

namespace webview {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Holds pointers to literals so that the table below can be a compile-time constant.
// write_samples_once turns its entries into the same NewOptTask that a user's task goes through.
struct SampleTask {
    const char* name;
    const char* site_url;
    const char* summary;
    const char* status;
    int64_t step;
};

// Written on the first listing of an empty table, in this order.
constexpr std::array<SampleTask, 7> SAMPLE_OPT_TASKS = {{
    {"电商销售数据优化", "shop.example.com", "销售额, 环比, 渠道, SKU", "in_progress", 2},
    {"社交媒体舆情优化", "social.example.com", "舆情分析, AI模型", "in_progress", 3},
    {"客户反馈数据优化", "feedback.example.com", "客户反馈, 数据源", "in_progress", 4},
    {"第三方API优化", "api.example.com", "API集成, Token", "in_progress", 5},
    {"内部日志系统优化", "logs.example.com", "日志分析, 回归检测", "in_progress", 6},
    {"新接入IoT优化", "iot.example.com", "IoT设备, 数据接入", "in_progress", 7},
    {"已完成优化示例", "archive.example.com", "优化报告, 归档", "completed", 7},
}};

// A text argument, or `fallback` when it is missing or not a JSON string.
std::string text_or(const json& args, std::string_view key, std::string fallback) {
    // The type is looked at first because an empty string counts as given: status "" stays "",
    // while a missing status or a number there becomes the fallback.
    return command_args::value(args, key).is_string() ? command_args::text(args, key)
                                                      : std::move(fallback);
}

// The task object: keys in field order for a single task, ascending in a listing.
template <typename Json> Json task_object(const db::OptTask& task) {
    // The listing and the single read share this one field list, so a field added here shows up in
    // both.
    return Json{{"id", task.id},
                {"name", task.name},
                {"site_url", task.site_url},
                {"step", task.step},
                {"total_steps", task.total_steps},
                {"summary", task.summary},
                {"ai_client", task.ai_client},
                {"status", task.status},
                {"created_at", task.created_at}};
}

// Writes the samples while the table is empty and they were never written; remembers that
// the user has tasks once it sees some, so an emptied table stays empty.
std::optional<CommandResult> write_samples_once(db::Connection& connection, int64_t all_tasks) {
    // The marker is looked up before the count is used, and its presence alone decides; the stored
    // text is not compared with anything.
    auto written = db::repositories::get_config(connection, samples_written_key);
    if (!written) {
        return CommandResult::failure("写入示例数据失败: ", written.error());
    }
    if (*written) {
        return std::nullopt;
    }
    // all_tasks has to be the count without filters. With a filtered count, a search that finds
    // nothing would put samples among the user's own tasks.
    if (all_tasks == 0) {
        for (const SampleTask& sample : SAMPLE_OPT_TASKS) {
            auto inserted =
                db::repositories::insert_opt_task(connection, {.name = sample.name,
                                                               .site_url = sample.site_url,
                                                               .step = sample.step,
                                                               .summary = sample.summary,
                                                               .status = sample.status,
                                                               .ai_client = ""});
            // This return leaves the marker unset, and the listing that asked for the samples
            // fails with this message.
            if (!inserted) {
                return CommandResult::failure("写入示例数据失败: ", inserted.error());
            }
        }
        // The 7 is part of the text, so it has to be changed along with the size of
        // SAMPLE_OPT_TASKS.
        logger::get("corvane::webview")->info("已写入 7 条示例优化任务");
    }
    // Set after the last insert, and also when nothing was inserted. A user who already has 3
    // tasks gets the marker without samples, and deleting all 3 later leaves an empty list.
    if (auto marked = db::repositories::set_config(connection, samples_written_key, "1"); !marked) {
        return CommandResult::failure("写入示例数据失败: ", marked.error());
    }
    // Nothing to answer with: the listing goes on.
    return std::nullopt;
}

// Keeps a missing text apart from an empty one: no value becomes JSON null, while "" stays "".
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Passes the client name on as it came, so what an empty or unknown name means is settled by
// model_id_for_client. Both commands that call the text service choose their channel here.
std::string channel_for(const json& args) {
    return ai_cdp::model_id_for_client(command_args::text(args, "ai_client"));
}

// Adds the url to the data-source library when no row has it yet.
VoidResult enter_in_library(db::Connection& connection, const std::string& name,
                            const std::string& url, const char*& failed_step) {
    // The lookup and the insert are two statements, so the caller must hold the database lock
    // across the call; this is why a connection is taken and not the manager. failed_step is
    // written on failure alone and names the statement that failed: add_data_source puts it in its
    // reply, the batch in its log.
    auto existing = db::repositories::find_data_source_by_site(connection, url);
    if (!existing) {
        failed_step = "查询全局数据源失败";
        return fail(existing.error());
    }
    // A url that is already there keeps its row as it is; a different name given this time is not
    // written.
    if (!*existing) {
        // The login address starts out empty. get_login_url fills it in later, finding the row by
        // its url.
        auto inserted = db::repositories::insert_data_source(
            connection, {.name = name, .site = url, .login_url = "", .pub_url = ""});
        if (!inserted) {
            failed_step = "写入全局数据源失败";
            return fail(inserted.error());
        }
    }
    return {};
}

} // namespace

// --- optimisation tasks ---

int64_t page_offset(std::optional<int64_t> page, int64_t page_size) {
    // A missing page, 0, a negative page and 1 all mean the first page.
    if (!page || *page < 2) {
        return 0;
    }
    int64_t offset = 0;
    // Page 3 with 5 per page skips 2 * 5 = 10 rows. The subtraction cannot overflow, since page is
    // at least 2 here.
    if (__builtin_mul_overflow(*page - 1, page_size, &offset)) {
        // A product beyond 64 bits becomes the largest offset, which lies past the end of a real
        // table. Such a page comes out empty and does not wrap round to a wrong or negative
        // position.
        return std::numeric_limits<int64_t>::max();
    }
    return offset;
}

CommandResult list_opt_tasks(const json& args, db::DbManager& database) {
    const std::string status = text_or(args, "status", "all");
    const std::string search = command_args::text(args, "search");
    // A negative size becomes 0, which also keeps the offset from turning negative. A missing one
    // is 5.
    const int64_t page_size = std::max<int64_t>(0, command_args::integer_or(args, "page_size", 5));
    const int64_t offset = page_offset(command_args::integer(args, "page"), page_size);

    // The lock is held to the end, so the samples, the total and the rows all describe the same
    // state of the table.
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto all_tasks = db::repositories::count_opt_tasks(connection, "all", "");
    if (!all_tasks) {
        return CommandResult::failure("查询总数失败: ", all_tasks.error());
    }
    // Comes before the filtered count, so the samples are part of the very answer that caused
    // them: the first unfiltered listing of an empty table reports a total of 7 and, at the
    // default size, shows 5 of them.
    if (auto failed = write_samples_once(connection, *all_tasks)) {
        return *failed;
    }
    // Counts with the filters but without the page, so the pager knows how many tasks match in
    // all.
    auto total = db::repositories::count_opt_tasks(connection, status, search);
    if (!total) {
        return CommandResult::failure("查询总数失败: ", total.error());
    }
    auto tasks = db::repositories::list_opt_tasks(connection, status, search, page_size, offset);
    if (!tasks) {
        return CommandResult::failure("查询任务列表失败: ", tasks.error());
    }
    auto list = json::array();
    for (const db::OptTask& task : *tasks) {
        list.push_back(task_object<json>(task));
    }
    return CommandResult::from_json(json{{"tasks", std::move(list)}, {"total", *total}});
}

CommandResult get_opt_task(const json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    // Ids start at 1 for these commands; a lower one is answered without taking the lock.
    if (id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    auto guard = database.lock();
    auto task = db::repositories::get_opt_task(guard.connection(), id);
    if (!task) {
        return CommandResult::failure("查询任务失败: ", task.error());
    }
    // Two layers: the outer result tells whether the query worked, the inner value whether a row
    // was found. Both must hold before the double dereference below.
    if (!*task) {
        return CommandResult::failure("任务不存在");
    }
    return CommandResult::from_json(task_object<ordered_json>(**task));
}

CommandResult create_opt_task(const json& args, db::DbManager& database) {
    // status is left without a value, so insert_opt_task settles it, while the samples bring their
    // own. The client starts out empty and is set through update_opt_task.
    const db::repositories::NewOptTask task{.name = command_args::text(args, "name"),
                                            .site_url = command_args::text(args, "site_url"),
                                            .step = command_args::integer_or(args, "step", 1),
                                            .summary = command_args::text(args, "summary"),
                                            .status = std::nullopt,
                                            .ai_client = ""};
    if (task.name.empty()) {
        return CommandResult::failure("优化名称不能为空");
    }
    // The checks on the name come before the lock, so a refused task does not touch the database.
    // A value here is the finished failure to answer with.
    if (auto refused = name_too_long(task.name, "优化名称")) {
        return *refused;
    }
    auto guard = database.lock();
    auto id = db::repositories::insert_opt_task(guard.connection(), task);
    if (!id) {
        return CommandResult::failure("创建优化任务失败: ", id.error());
    }
    return CommandResult::from_json(json{{"id", *id}});
}

CommandResult update_opt_task(const json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    auto guard = database.lock();
    // The four fields are written together, and a missing argument does not mean "leave as it is":
    // without step the task goes to step 1, and without status it becomes in_progress. A caller
    // that wants to change one field has to send the others with their present values, as
    // develop_init does.
    auto changed = db::repositories::update_opt_task(
        guard.connection(), id, command_args::integer_or(args, "step", 1),
        text_or(args, "status", "in_progress"), command_args::text(args, "summary"),
        command_args::text(args, "ai_client"));
    if (!changed) {
        return CommandResult::failure("更新优化任务失败: ", changed.error());
    }
    // The statement worked but changed no row, so no task has this id.
    if (*changed == 0) {
        return CommandResult::failure("任务不存在");
    }
    return CommandResult::empty();
}

CommandResult delete_opt_task(const json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    auto guard = database.lock();
    // A failed statement is the one error reported after the id check; unlike the update, nothing
    // here looks at whether a row was there.
    if (auto deleted = db::repositories::delete_opt_task(guard.connection(), id); !deleted) {
        return CommandResult::failure("删除优化任务失败: ", deleted.error());
    }
    return CommandResult::empty();
}

// --- task data sources ---

CommandResult search_data_source(const json& args, const std::string& token,
                                 const TaskServiceSettings& settings) {
    const std::string keyword(unicode_text::trim(command_args::text(args, "keyword")));
    // The check follows the trimming, so a keyword of blanks alone is refused too, and the service
    // gets the trimmed text.
    if (keyword.empty()) {
        return CommandResult::failure("关键词不能为空");
    }
    // Uses no database and so takes no lock. The error side of service_content is already a
    // CommandResult, which can be returned as it is.
    auto reply = service_content<ApiSearchResponse>(text_service::exchange(
        settings.endpoint, channel_for(args), "web_word_search",
        {{"keyword", keyword}, {"website", command_args::text(args, "website")}}, token,
        settings.search_limits));
    if (!reply) {
        return reply.error();
    }
    const ApiSearchContent& content = *reply;
    auto web = json::array();
    // A reply without a "web" list counts as one with an empty list, so the loop needs no case of
    // its own.
    for (const ApiWebResult& site : content.web.value_or(std::vector<ApiWebResult>{})) {
        web.push_back(json{{"name", text_or_null(site.name)}, {"url", text_or_null(site.url)}});
    }
    // The three keys are there whatever the service left out: a missing ok becomes "" and a
    // missing results list becomes []. Inside "web", a missing name or url stays null.
    return CommandResult::from_json(
        json{{"ok", content.ok.value_or("")},
             {"results", content.results.value_or(std::vector<std::string>{})},
             {"web", std::move(web)}});
}

CommandResult get_login_url(const json& args, const std::string& token,
                            const TaskServiceSettings& settings, db::DbManager& database) {
    const std::string url = command_args::text(args, "url");
    if (url.empty()) {
        return CommandResult::failure("URL不能为空");
    }
    // The exchange is over before the lock is taken further down; otherwise a slow service would
    // hold up the other database commands.
    auto body = text_service::exchange(settings.endpoint, channel_for(args), "web_get_url_login",
                                       {{"url", url}}, token, settings.login_limits);
    if (!body) {
        return CommandResult::failure(body.error());
    }
    auto parsed = strict_json::parse(*body);
    if (!parsed) {
        return CommandResult::failure("解析API响应失败: " + parsed.error().message());
    }
    const json& value = parsed->value();
    const json* result = nullptr;
    // The order matters: on a const JSON object, operator[] must not be used with a key that is
    // missing, so the tests before each access make that access valid.
    if (value.is_object() && value.contains("content") && value["content"].is_object() &&
        value["content"].contains("result")) {
        result = &value["content"]["result"];
    }
    // A missing result, a number, null and an empty string are all answered alike, and none of
    // them reaches the database.
    if (result == nullptr || !result->is_string() ||
        result->get_ref<const std::string&>().empty()) {
        return CommandResult::failure("API未返回登录链接");
    }
    // A copy of its own, taken out of the parsed document for the statements and the reply.
    const std::string login_url = result->get<std::string>();

    const auto log = logger::get("corvane::webview");
    auto guard = database.lock();
    auto& connection = guard.connection();
    // From here on the link is already known, so storing it is extra: neither update stops the
    // other, and an error in either goes to the log while the page still gets its link.
    auto library = db::repositories::set_data_source_login_url(connection, url, login_url);
    if (!library) {
        log->error("[登录URL] all_dataori_info 更新失败: {}", library.error().to_string());
    } else if (*library == 0) {
        log->debug("[登录URL] all_dataori_info 未找到 site={}, 跳过", url);
    } else {
        log->info("[登录URL] all_dataori_info 已更新 site={} login_url={}", url, login_url);
    }
    // Several tasks may hold the same url, so this can change more than one row, and the log gives
    // the number.
    auto tasks = db::repositories::set_task_data_source_login_url(connection, url, login_url);
    if (!tasks) {
        log->error("[登录URL] opt_task_dataori 更新失败: {}", tasks.error().to_string());
    } else if (*tasks == 0) {
        log->debug("[登录URL] opt_task_dataori 未找到 url={}, 跳过", url);
    } else {
        log->info("[登录URL] opt_task_dataori 已更新 {} 条记录 url={}", *tasks, url);
    }
    return CommandResult::from_json(json{{"result", login_url}});
}

CommandResult add_data_source(const json& args, db::DbManager& database) {
    const int64_t task_id = command_args::integer_or(args, "task_id");
    const std::string name = command_args::text(args, "name");
    const std::string url = command_args::text(args, "url");
    if (task_id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    if (name.empty() || url.empty()) {
        return CommandResult::failure("名称和URL不能为空");
    }
    // Held from the duplicate check to the last insert. If it were released in between, two adds
    // of the same url could both find it absent.
    auto guard = database.lock();
    auto& connection = guard.connection();
    auto existing = db::repositories::list_task_data_sources(connection, task_id);
    if (!existing) {
        return CommandResult::failure("查询任务数据源失败: ", existing.error());
    }
    // The urls are compared as exact text, so a trailing slash or a different case makes another
    // source.
    if (std::ranges::find(*existing, url, &db::TaskDataSource::url) != existing->end()) {
        // A duplicate is answered as a success with id 0, so the page can tell it from a failure;
        // a new source is answered with its id and no "duplicate" key.
        return CommandResult::from_json(json{{"duplicate", true}, {"id", 0}});
    }
    const char* failed_step = "";
    // The library comes first, and its failure ends the command, so the task gets no source that
    // the library step could not take. The prefix in the reply names the statement that failed.
    if (auto entered = enter_in_library(connection, name, url, failed_step); !entered) {
        return CommandResult::failure(std::string(failed_step) + ": ", entered.error());
    }
    auto id = db::repositories::insert_task_data_source(connection, task_id, name, url,
                                                        command_args::text(args, "keyword"));
    if (!id) {
        return CommandResult::failure("保存数据源失败: ", id.error());
    }
    return CommandResult::from_json(json{{"id", *id}});
}

CommandResult batch_add_data_sources(const json& args, db::DbManager& database) {
    const int64_t task_id = command_args::integer_or(args, "task_id");
    const json* sources = command_args::list(args, "sources");
    if (task_id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    // No list or an empty one is a success with nothing done, though a bad task id is refused
    // first. The database is not touched.
    if (sources == nullptr || sources->empty()) {
        return CommandResult::from_json(json{{"added", 0}, {"skipped", 0}});
    }
    const auto log = logger::get("corvane::webview");
    auto guard = database.lock();
    auto& connection = guard.connection();
    // Read once for the whole batch, before the loop: the entries are compared with what the task
    // held at the start.
    auto existing = db::repositories::list_task_data_sources(connection, task_id);
    if (!existing) {
        return CommandResult::failure("查询任务数据源失败: ", existing.error());
    }
    int64_t added = 0;
    int64_t skipped = 0;
    for (const json& source : *sources) {
        const std::string name = command_args::text(source, "name");
        const std::string url = command_args::text(source, "url");
        // An entry without a name or url is passed over and counts as neither added nor skipped.
        // Of 4 entries, one without a url, one already present and two that are stored, the reply
        // is added 2, skipped 1.
        if (name.empty() || url.empty()) {
            continue;
        }
        if (std::ranges::find(*existing, url, &db::TaskDataSource::url) != existing->end()) {
            ++skipped;
            continue;
        }
        const char* failed_step = "";
        // Unlike in add_data_source, an entry that fails here is logged and the batch goes on with
        // the next one. It is missing from both counts, so they may add up to less than the length
        // of the list.
        if (auto entered = enter_in_library(connection, name, url, failed_step); !entered) {
            log->error("[批量添加] {}: {} url={}", failed_step, entered.error().to_string(), url);
            continue;
        }
        if (auto inserted = db::repositories::insert_task_data_source(
                connection, task_id, name, url, command_args::text(source, "keyword"));
            !inserted) {
            log->error("[批量添加] 写入任务数据源失败: {} url={}", inserted.error().to_string(),
                       url);
            continue;
        }
        // Reached after both the library step and the task's row have worked.
        ++added;
    }
    log->info("[批量添加] 任务{} 新增{}条, 跳过{}条(已存在)", task_id, added, skipped);
    return CommandResult::from_json(json{{"added", added}, {"skipped", skipped}});
}

CommandResult list_data_sources(const json& args, db::DbManager& database) {
    // The lock ends with the lambda, so building the JSON does not hold up other commands. The
    // task id goes to the query unchecked.
    auto sources = [&] {
        auto guard = database.lock();
        return db::repositories::list_task_data_sources(guard.connection(),
                                                        command_args::integer_or(args, "task_id"));
    }();
    if (!sources) {
        return CommandResult::failure("查询任务数据源失败: ", sources.error());
    }
    // ordered_json keeps the keys in the order written below; plain json would sort them.
    auto reply = ordered_json::array();
    for (const db::TaskDataSource& source : *sources) {
        reply.push_back(ordered_json{{"id", source.id},
                                     {"task_id", source.task_id},
                                     {"name", source.name},
                                     {"url", source.url},
                                     {"keyword", source.keyword},
                                     {"login_url", source.login_url}});
    }
    return CommandResult::from_json(reply);
}

CommandResult delete_data_source(const json& args, db::DbManager& database) {
    auto guard = database.lock();
    // The id is passed on unchecked, and an id without a row gets no message of its own. This
    // handler asks for the task's row to go and issues no statement for the library.
    if (auto deleted = db::repositories::delete_task_data_source(
            guard.connection(), command_args::integer_or(args, "id"));
        !deleted) {
        return CommandResult::failure("删除数据源失败: ", deleted.error());
    }
    return CommandResult::empty();
}

// --- develop records ---

CommandResult develop_init(const json& args, db::DbManager& database) {
    const int64_t task_id = command_args::integer_or(args, "task_id");
    if (task_id < 1) {
        return CommandResult::failure("任务ID无效");
    }
    const auto log = logger::get("corvane::webview");
    auto guard = database.lock();
    auto& connection = guard.connection();
    // Read before the task is changed, so a failure here leaves the task's step as it was.
    auto sources = db::repositories::list_task_data_sources(connection, task_id);
    if (!sources) {
        return CommandResult::failure("查询数据源失败: ", sources.error());
    }
    auto task = db::repositories::get_opt_task(connection, task_id);
    if (!task) {
        return CommandResult::failure("查询优化任务失败: ", task.error());
    }
    // A task id without a row skips the step change and still goes on to the sources.
    if (*task) {
        // Showing step 5 brings the task to step 5 at least; it never moves a task back and
        // leaves a finished task finished.
        const db::OptTask& stored = **task;
        const std::string status = stored.status == "completed" ? "completed" : "in_progress";
        // update_opt_task overwrites the fields it is given, so the stored summary and client are
        // handed back to keep them. A stored step 3 becomes 5, while a stored 6 stays 6. An error
        // is logged and does not stop the records from being made.
        if (auto updated = db::repositories::update_opt_task(
                connection, task_id, std::max<int64_t>(stored.step, 5), status, stored.summary,
                stored.ai_client);
            !updated) {
            log->error("[发展数据源] 更新任务步骤失败: {}", updated.error().to_string());
        }
    }
    int64_t created = 0;
    int64_t skipped = 0;
    for (const db::TaskDataSource& source : *sources) {
        // The count makes the command repeatable. With 3 sources, one of which has a record, the
        // first call reports created 2, skipped 1; a second call reports created 0, skipped 3.
        auto count = db::repositories::count_develop_records(connection, task_id, source.id);
        // A source whose count or insert fails is logged and left out of both numbers; the
        // remaining sources still get their turn.
        if (!count) {
            log->error("[发展数据源] 检查发展记录失败: {}", count.error().to_string());
            continue;
        }
        if (*count > 0) {
            ++skipped;
            continue;
        }
        // The source's keyword goes into the record, so the record can be listed with it without
        // reading the source again.
        if (auto inserted = db::repositories::insert_develop_record(connection, task_id, source.id,
                                                                    source.keyword);
            !inserted) {
            log->error("[发展数据源] 创建发展记录失败: {}", inserted.error().to_string());
            continue;
        }
        ++created;
    }
    log->info("[发展数据源] 初始化: 新建{}条, 跳过{}条(已存在)", created, skipped);
    return CommandResult::from_json(json{{"created", created}, {"skipped", skipped}});
}

CommandResult develop_list(const json& args, db::DbManager& database) {
    // As in list_data_sources, the lock covers the query alone and the reply is built after it.
    auto records = [&] {
        auto guard = database.lock();
        return db::repositories::list_develop_records(guard.connection(),
                                                      command_args::integer_or(args, "task_id"));
    }();
    if (!records) {
        return CommandResult::failure("查询发展任务失败: ", records.error());
    }
    auto reply = ordered_json::array();
    for (const db::DevelopTask& record : *records) {
        reply.push_back(ordered_json{{"id", record.id},
                                     {"task_id", record.task_id},
                                     {"data_source_id", record.data_source_id},
                                     {"keyword", record.keyword},
                                     {"inspiration", record.inspiration},
                                     {"article_title", record.article_title},
                                     {"article_content", record.article_content},
                                     {"deai_content", record.deai_content},
                                     {"status", record.status},
                                     {"publish_result", record.publish_result},
                                     {"created_at", record.created_at},
                                     {"updated_at", record.updated_at}});
    }
    return CommandResult::from_json(reply);
}

CommandResult develop_delete(const json& args, db::DbManager& database) {
    const int64_t id = command_args::integer_or(args, "id");
    if (id < 1) {
        return CommandResult::failure("记录ID无效");
    }
    auto guard = database.lock();
    // develop_init goes by the number of records, so once a source's last record is gone, the next
    // call for its task creates a new one.
    if (auto deleted = db::repositories::delete_develop_record(guard.connection(), id); !deleted) {
        return CommandResult::failure("删除发展记录失败: ", deleted.error());
    }
    return CommandResult::empty();
}

} // namespace webview
