/*
 * Carries out one article step of the workbench: a command name and its JSON arguments become a
 * request to the text service, and the answer becomes a JSON reply. Control runs from
 * develop_thread_main through run_develop_command, which reads the arguments once and picks the
 * step. A step trims and checks its main input, asks the service, pulls the text out of the answer
 * and, except for the auto-fix, stores it before replying. The database lock is taken only after
 * the service has answered, so a slow request does not hold it. The first failure ends the step,
 * with a prefix that tells asking from storing.
 */
#include "console/develop_commands.h"

#include "analysis/unicode_text.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "storage/api_records.h"
#include "storage/develop_repositories.h"

#include <fmt/format.h>

namespace webview {

// Both prompts are filled by fill_placeholders and not by fmt::format, which would take the braces
// of the JSON sample for a malformed replacement field. The answer shape they ask for is the one
// new_text_of looks for first.
const std::string_view AUTO_FIX_AI_PROMPT =
    "这句话的AI味比较重，你改一下给我\n{}\n【输出格式】{\"new\":\"xxx\"}";
const std::string_view AUTO_FIX_BRING_PROMPT =
    "这段话比较无趣，你改一下\n----\n{}\n【输出格式】{\"new\":\"xxx\"}";

namespace {

using develop_manager::TextServiceTarget;
using nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::webview");
}

std::shared_ptr<spdlog::logger> fix_log() {
    return logger::get("corvane::modules::develop_manager");
}

std::string trimmed(std::string_view text) {
    return std::string(unicode_text::trim(text));
}

// A text argument: the string, or `fallback` when the value is missing or not a string.
std::string text_or(const json& args, std::string_view key, std::string fallback) {
    // Only the type is tested, so an empty string from the page is kept and does not bring in the
    // fallback.
    return command_args::value(args, key).is_string() ? command_args::text(args, key)
                                                      : std::move(fallback);
}

// The kind used when the page sends no req_type string. It is empty for the auto-fix, which
// chooses its kind from tag_type and does not read req_type.
std::string default_request_kind(std::string_view cmd) {
    if (cmd == "develop_find_inspiration") {
        return "web_find_inspiration";
    }
    if (cmd == "develop_write_article") {
        return "web_write_article";
    }
    if (cmd == "develop_remove_ai") {
        return "web_check_article";
    }
    return {};
}

// Wraps the service's plain error string in a network AppError, so a step can return it through
// the same Result as its own input and format errors.
Result<json> ask(const json& fields, std::string_view type, const TextServiceTarget& service) {
    auto answer = develop_manager::call_text_service(fields, type, service);
    if (!answer) {
        return fail(AppError::network(std::move(answer.error())));
    }
    return std::move(*answer);
}

// The content part of an article answer; empty is a format error.
Result<std::pair<std::string, std::string>> article_parts(const json& answer) {
    auto parts =
        develop_manager::extract_title_and_content(develop_manager::json_value_to_string(answer));
    // Only the content is required; an empty title passes through to the caller.
    if (parts.second.empty()) {
        return fail(AppError::general("API返回格式异常，未找到<content>标签"));
    }
    return parts;
}

// The step's result as it is stored and answered: kept ideas as a JSON array, a string's own
// text, or any other answer as compact JSON.
std::string inspiration_text(const json& answer) {
    // When no items can be read, or the list is empty, the answer itself is kept below, so the
    // user still sees what the service said.
    if (auto items = read_inspiration_items(answer); items && !items->empty()) {
        return strict_json::to_json_array(*items).dump();
    }
    if (answer.is_string()) {
        return answer.get<std::string>();
    }
    // dump() throws on a string that is not valid UTF-8; the step then goes on with an empty list
    // in place of an exception leaving the worker.
    try {
        return answer.dump();
    } catch (const json::exception&) {
        return "[]";
    }
}

// Stores one step's result under the lock and tells whether a record took it. An id of 0
// means the page has no record yet; any other id that changes no row is logged.
std::optional<CommandResult> store(db::DbManager& database, const DevelopRequest& request,
                                   std::string_view failure_prefix,
                                   const std::function<Result<int64_t>(db::Connection&)>& update,
                                   std::string_view done_text) {
    // The lambda limits the guard's life: the lock is released when it returns, before anything is
    // logged.
    auto changed = [&] {
        auto guard = database.lock();
        return update(guard.connection());
    }();
    if (!changed) {
        return CommandResult::failure(failure_prefix, changed.error());
    }
    if (*changed == 0 && request.develop_id != 0) {
        log()->warn("[发展数据源] task={} id={} 记录不存在，结果未保存", request.task_id,
                    request.develop_id);
    } else {
        log()->info("[发展数据源] task={} id={} {}", request.task_id, request.develop_id,
                    done_text);
    }
    // Returned for a changed row and for none alike: a missing record costs only the log line, and
    // the page still gets its text. A value comes back only when the update itself failed.
    return std::nullopt;
}

// The rewritten passage by the first rule that gives non-blank text.
std::string new_text_of(const json& answer) {
    // Gives an empty string for a value that is no object, for a missing or non-string "new" and
    // for a blank one, so each of these moves on to the next rule.
    const auto new_member = [](const json& value) -> std::string {
        if (value.is_object()) {
            if (const auto member = value.find("new");
                member != value.end() && member->is_string()) {
                return trimmed(member->get<std::string>());
            }
        }
        return {};
    };
    const auto found = [](std::string text, std::string_view format) {
        if (!text.empty()) {
            fix_log()->info("[auto_fix] 格式: {}, 长度: {}", format, text.size());
        }
        return text;
    };
    if (auto text = found(new_member(answer), "JSON对象.new"); !text.empty()) {
        return text;
    }
    if (answer.is_string()) {
        const auto& text = answer.get_ref<const std::string&>();
        // With exceptions turned off, text that is not JSON parses to a discarded value, which is
        // no object, so the plain-text rule gets its turn. For example, the string {"new":" abc "}
        // gives abc here, while the bare string abc falls through and is returned as it stands.
        const json inner = json::parse(text, nullptr, false);
        if (auto from_inner = found(new_member(inner), "JSON字符串.new"); !from_inner.empty()) {
            return from_inner;
        }
        // Any non-blank string ends here, so the tag rule below sees only blank strings and
        // answers that are not strings.
        if (auto plain = found(trimmed(text), "纯文本"); !plain.empty()) {
            return plain;
        }
    }
    const auto parts =
        develop_manager::extract_title_and_content(develop_manager::json_value_to_string(answer));
    return found(parts.second, "XML回退");
}

} // namespace

// Fills every field whatever the command is and rejects nothing; each step checks the one input it
// cannot do without.
DevelopRequest read_develop_request(std::string_view cmd, const nlohmann::json& args) {
    return DevelopRequest{
        .task_id = command_args::integer_or(args, "task_id"),
        .develop_id = command_args::integer_or(args, "develop_id"),
        .ai_client = command_args::text(args, "ai_client"),
        .req_type = text_or(args, "req_type", default_request_kind(cmd)),
        .keyword = command_args::text(args, "keyword"),
        .site_url = command_args::text(args, "site_url"),
        .website = command_args::text(args, "website"),
        .inspiration = command_args::text(args, "inspiration"),
        .oridata = command_args::text(args, "oridata"),
        .article_content = command_args::text(args, "article_content"),
        .old_text = command_args::text(args, "old_text"),
        .tag_type = text_or(args, "tag_type", "NO-AI"),
    };
}

CommandResult develop_find_inspiration(db::DbManager& database, const DevelopRequest& request,
                                       const TextServiceTarget& service) {
    const auto found = [&]() -> Result<std::string> {
        const std::string keyword = trimmed(request.keyword);
        if (keyword.empty()) {
            return fail(AppError::general("关键词不能为空"));
        }
        // Only the keyword is required: a blank site address or website is sent as an empty
        // string. The site address travels under the name guid_keywords.
        auto answer = ask({{"guid_keywords", trimmed(request.site_url)},
                           {"keywords", keyword},
                           {"website", trimmed(request.website)}},
                          request.req_type, service);
        if (!answer) {
            return fail(answer.error());
        }
        return inspiration_text(*answer);
    }();
    if (!found) {
        return CommandResult::failure("找灵感失败: ", found.error());
    }
    // A storing failure replaces the whole reply, so the page gets the ideas only when the update
    // ran without error.
    if (auto failed = store(
            database, request, "保存灵感失败: ",
            [&](db::Connection& connection) {
                return db::repositories::store_develop_inspiration(connection, request.develop_id,
                                                                   *found);
            },
            "灵感已保存")) {
        return *failed;
    }
    return CommandResult::from_json(json{{"inspiration", *found}});
}

CommandResult develop_write_article(db::DbManager& database, const DevelopRequest& request,
                                    const TextServiceTarget& service) {
    const auto written = [&]() -> Result<std::pair<std::string, std::string>> {
        const std::string inspiration = trimmed(request.inspiration);
        if (inspiration.empty()) {
            return fail(AppError::general("灵感内容不能为空"));
        }
        auto answer = ask({{"guid_event", inspiration}, {"oridata", trimmed(request.oridata)}},
                          request.req_type, service);
        if (!answer) {
            return fail(answer.error());
        }
        return article_parts(*answer);
    }();
    if (!written) {
        return CommandResult::failure("写文章失败: ", written.error());
    }
    // These names refer into `written`; the lambda below captures them by reference, which holds
    // because store calls it before returning.
    const auto& [title, content] = *written;
    if (auto failed = store(
            database, request, "保存文章失败: ",
            [&](db::Connection& connection) {
                return db::repositories::store_develop_article(connection, request.develop_id,
                                                               title, content);
            },
            "文章已生成")) {
        return *failed;
    }
    return CommandResult::from_json(json{{"content", content}, {"title", title}});
}

CommandResult develop_remove_ai(db::DbManager& database, const DevelopRequest& request,
                                const TextServiceTarget& service) {
    const auto rewritten = [&]() -> Result<std::string> {
        const std::string article = trimmed(request.article_content);
        if (article.empty()) {
            return fail(AppError::general("文章内容不能为空"));
        }
        auto answer = ask({{"content", article}, {"title", ""}}, request.req_type, service);
        if (!answer) {
            return fail(answer.error());
        }
        auto parts = article_parts(*answer);
        if (!parts) {
            return fail(parts.error());
        }
        // The title found beside the content is dropped: this step stores and answers the
        // rewritten body alone.
        return std::move(parts->second);
    }();
    if (!rewritten) {
        return CommandResult::failure("去AI味失败: ", rewritten.error());
    }
    if (auto failed = store(
            database, request, "保存去AI内容失败: ",
            [&](db::Connection& connection) {
                return db::repositories::store_develop_deai(connection, request.develop_id,
                                                            *rewritten);
            },
            "去AI味完成")) {
        return *failed;
    }
    return CommandResult::from_json(json{{"deai_content", *rewritten}});
}

// Takes no database: the new passage goes back to the page and is stored nowhere here.
CommandResult develop_auto_fix(const DevelopRequest& request, const TextServiceTarget& service) {
    const auto fixed = [&]() -> Result<std::string> {
        const std::string passage = trimmed(request.old_text);
        if (passage.empty()) {
            return fail(AppError::general("待修改文本不能为空"));
        }
        // Only the exact tag "NO" picks the other prompt; "NO-AI", an empty tag or an unknown one
        // gets the AI-tone prompt. Kind and prompt hang on this one flag, so they cannot get out
        // of step.
        const bool bring = request.tag_type == "NO";
        const std::string_view kind = bring ? "web_update_article_bring" : "web_update_article_ai";
        const std::string prompt = develop_manager::fill_placeholders(
            bring ? AUTO_FIX_BRING_PROMPT : AUTO_FIX_AI_PROMPT, {passage});
        auto answer = ask({{"content", prompt}, {"title", ""}}, kind, service);
        if (!answer) {
            return fail(answer.error());
        }
        fix_log()->info("[auto_fix] req_type={} 响应类型: {}", kind,
                        answer->is_object()   ? "object"
                        : answer->is_string() ? "string"
                                              : "other");
        std::string text = new_text_of(*answer);
        if (text.empty()) {
            // The replace handler puts a substitute character for invalid UTF-8, so logging a
            // broken answer cannot throw and hide the failure returned next.
            fix_log()->warn("[auto_fix] 未能提取内容，content_val: {}",
                            answer->dump(-1, ' ', false, json::error_handler_t::replace));
            return fail(AppError::general("AI返回内容为空"));
        }
        return text;
    }();
    if (!fixed) {
        return CommandResult::failure("自动修改失败: ", fixed.error());
    }
    // Both lengths count UTF-8 bytes, not characters, and the first is taken before trimming: a
    // passage of three Chinese characters is logged as 9.
    log()->info("[发展数据源] 自动修改完成 tag={}，原文长度: {}，新文长度: {}", request.tag_type,
                request.old_text.size(), fixed->size());
    return CommandResult::from_json(json{{"new_text", *fixed}});
}

// Names are matched exactly, case included. The first three steps dereference the shared database,
// so it must not be null for them; the auto-fix does not touch it.
CommandResult run_develop_command(const DevelopHandOver& hand_over) {
    const DevelopRequest request = read_develop_request(hand_over.cmd, hand_over.args);
    if (hand_over.cmd == "develop_find_inspiration") {
        return develop_find_inspiration(*hand_over.database, request, hand_over.service);
    }
    if (hand_over.cmd == "develop_write_article") {
        return develop_write_article(*hand_over.database, request, hand_over.service);
    }
    if (hand_over.cmd == "develop_remove_ai") {
        return develop_remove_ai(*hand_over.database, request, hand_over.service);
    }
    if (hand_over.cmd == "develop_auto_fix") {
        return develop_auto_fix(request, hand_over.service);
    }
    return CommandResult::failure("未知命令");
}

// Runs the step and the reply on the calling thread. Both parameters are references, so the caller
// must keep them alive until this returns.
void develop_thread_main(const DevelopHandOver& hand_over, const ReplyLater& reply) {
    reply(run_develop_command(hand_over));
}

} // namespace webview
