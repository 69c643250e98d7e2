/*
 * Turns a text message from the page into a command call, and the command's result into a script
 * for the page. A message is parsed, routed to a host handler, the operations handler or the main
 * table, and run under `guarded`. The answer goes back at once, or through a callback that posts
 * it to the UI thread; both ways meet in send_reply_arguments. The request's id and document
 * generation travel with the reply, so a late answer stays tied to the document that asked.
 */
#include "console/ipc_channel.h"

#include "console/command_table.h"
#include "core/logger.h"
#include "core/strict_json.h"

#include <fmt/format.h>

namespace webview {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::webview");
}

// Both limits count characters, not bytes, because they are passed to first_chars: 200 Chinese
// characters take about 600 bytes in the log.
constexpr std::size_t logged_args_chars = 200;
constexpr std::size_t logged_script_chars = 100;

// The underscore belongs to the prefix and case matters: "ops_x" matches, "ops" and "OPS_x" do
// not.
bool is_ops_command(std::string_view cmd) {
    return cmd.starts_with("ops_");
}

// The args as compact JSON with their keys in ascending order; "" when they cannot be written.
std::string args_text(const nlohmann::json& args) {
    // dump() throws on strings that are not valid UTF-8. The message handler calls this outside
    // `guarded`, so without the catch a mere log text could stop the command from running.
    try {
        return args.dump();
    } catch (const std::exception&) {
        return {};
    }
}

void log_command_failure(std::string_view cmd, const CommandResult& result,
                         const std::string& args) {
    log()->error("[IPC] 命令 {} 失败: {}\n参数: {}", cmd, result.message(),
                 first_chars(args, logged_args_chars));
}

// Sends a reply into the request's document, or drops it when the view is gone.
void deliver(const DeferredReply& reply) {
    // Must come before the double dereference below, which reaches through the slot to the view
    // itself.
    if (!webview_exists(reply.webview)) {
        return;
    }
    send_ipc_reply(**reply.webview, reply.id, reply.result, reply.generation);
}

} // namespace

CommandResult thrown_failure(std::exception_ptr thrown) {
    try {
        // An exception_ptr gives no access to what it holds, so it is thrown again to sort it by
        // type. It must not be null; `guarded` calls this from inside a catch block, where there
        // is a current exception.
        std::rethrow_exception(std::move(thrown));
    } catch (const std::exception& error) {
        return CommandResult::failure(fmt::format("命令执行异常: {}", error.what()));
    } catch (...) {
        return CommandResult::failure("命令执行异常");
    }
}

// The first failed check decides the error: syntax, object, repeated fields, `id`, then `cmd`.
// Fields with other names are ignored.
Result<IpcRequest> parse_ipc_request(std::string_view text) {
    auto document = strict_json::parse(text);
    if (!document) {
        return fail(document.error());
    }
    const nlohmann::json& value = document->value();
    if (!value.is_object()) {
        return fail(AppError::json(
            fmt::format("invalid type: {}, expected struct IpcRequest", value.type_name())));
    }
    // A parsed object holds one value per key, so a repeat no longer shows in `value`; the
    // document has to be asked.
    for (const char* key : {"id", "cmd", "args"}) {
        if (document->repeats_key(value, key)) {
            return fail(AppError::json(fmt::format("duplicate field `{}`", key)));
        }
    }
    IpcRequest request;
    const auto id = value.find("id");
    if (id == value.end()) {
        return fail(AppError::json("missing field `id`"));
    }
    // Non-negative integers are kept unsigned; a fraction, a sign or a string is refused.
    if (!id->is_number_unsigned()) {
        return fail(AppError::json(fmt::format("invalid type: {} `{}`, expected u64 for field `id`",
                                               id->type_name(), id->dump())));
    }
    request.id = id->get<std::uint64_t>();
    const auto cmd = value.find("cmd");
    if (cmd == value.end()) {
        return fail(AppError::json("missing field `cmd`"));
    }
    if (!cmd->is_string()) {
        return fail(AppError::json(
            fmt::format("invalid type: {}, expected a string for field `cmd`", cmd->type_name())));
    }
    request.cmd = cmd->get<std::string>();
    // Any JSON type is accepted here, and its shape is left to the command. A missing "args" and
    // an explicit null look the same afterwards.
    if (const auto args = value.find("args"); args != value.end()) {
        request.args = *args;
    }
    return request;
}

// Indent -1 keeps the literal on one line, and `false` leaves non-ASCII text such as Chinese
// unescaped. The default error handler would throw on invalid UTF-8 instead of replacing it.
std::string quote_json_string(std::string_view text) {
    // Bytes that are not UTF-8 become U+FFFD, as the page's script text would read them anyway.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A successful result is quoted as a string, so the page receives JSON text, not an object: id 7
// with {"a":1} gives `7, null, "{\"a\":1}"`.
std::string reply_arguments(std::uint64_t id, const CommandResult& result) {
    if (result.ok()) {
        return fmt::format("{}, null, {}", id, quote_json_string(result.json_text()));
    }
    return fmt::format("{}, {}, null", id, quote_json_string(result.message()));
}

// The arguments go into the script as they are, so they must already be quoted, as reply_arguments
// does.
std::string reply_script_of(std::string_view arguments) {
    return fmt::format("__hostResponse({});", arguments);
}

std::string reply_script(std::uint64_t id, const CommandResult& result) {
    return reply_script_of(reply_arguments(id, result));
}

// The id is not needed here because the arguments already begin with it.
void ConsoleView::reply(std::uint64_t /*id*/, std::string arguments,
                        std::optional<std::uint64_t> generation,
                        std::function<void(EvalOutcome)> done) {
    evaluate(reply_script_of(arguments), generation, std::move(done));
}

// Counts the bytes that begin a character; continuation bytes have the form 10xxxxxx. For "中a" (E4
// B8 AD 61) and count 1, E4 is counted, B8 and AD are passed over, and 61 ends the scan at i = 3,
// giving the three bytes of "中". The result points into `text` and must not outlive it.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a character starts the next one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

void send_ipc_reply(ConsoleView& view, std::uint64_t id, const CommandResult& result,
                    std::optional<std::uint64_t> generation) {
    send_reply_arguments(view, id, reply_arguments(id, result), generation);
}

void send_reply_arguments(ConsoleView& view, std::uint64_t id, std::string arguments,
                          std::optional<std::uint64_t> generation) {
    // The log line quotes the script's start; keep it before the arguments move on.
    std::string head = reply_script_of(first_chars(arguments, logged_script_chars));
    // `__hostResponse(` adds 15 characters and `);` two, so long arguments make 117 characters
    // here, cut back to 100. resize() counts bytes, hence the byte length of the cut view, which
    // ends between characters.
    head.resize(first_chars(head, logged_script_chars).size());
    view.reply(id, std::move(arguments), generation,
               [id, head = std::move(head)](const EvalOutcome& outcome) {
                   if (outcome) {
                       return;
                   }
                   // A reload while the answer was under way is an expected outcome, so it is
                   // logged as information, not as an error.
                   if (outcome.error() == reloaded_outcome) {
                       log()->info("[IPC] 页面已重新加载，丢弃请求 {} 的回复", id);
                       return;
                   }
                   log()->error("[IPC] evaluate_script 失败: {} | js前100字: {}", outcome.error(),
                                head);
               });
}

void deliver_regression_reply(DeferredReply reply) {
    deliver(reply);
}

void deliver_develop_reply(DeferredReply reply) {
    deliver(reply);
}

void handle_ipc(const IpcContext& context, std::string_view message) {
    if (!webview_exists(context.webview) || !(*context.webview)->shows_our_document()) {
        log()->warn("[IPC] 丢弃消息：视图中不是本程序的页面");
        return;
    }
    // The generation is taken on arrival. Read at reply time, it could already be that of a page
    // loaded since, which never sent this request.
    handle_page_message(context, message, (*context.webview)->document_generation());
}

void handle_page_message(const IpcContext& context, std::string_view message,
                         std::uint64_t generation) {
    auto request = parse_ipc_request(message);
    // Without a parsed request there is no id to answer to, so the page gets no reply, even if
    // only `cmd` was wrong.
    if (!request) {
        log()->error("IPC 解析失败: {}", request.error().message());
        return;
    }
    const CommandRoutes& routes = *context.routes;

    // Which route, and whether its failures are logged here (the main table's only).
    const CommandHandler* handler = nullptr;
    bool main_table = false;
    std::optional<CommandResult> refused;
    // Host names are looked up first, so a host entry that began with "ops_" would win over the
    // operations handler.
    if (const auto host = routes.host.find(request->cmd); host != routes.host.end()) {
        handler = &host->second;
    } else if (is_ops_command(request->cmd)) {
        // The operations handler runs only when all of these are present. The refusal is kept and
        // sent by the common path at the end, like any immediate answer.
        if (!context.ssh_manager || !context.guard_config_1 || !context.server_info ||
            !context.guard_config_2 || !context.database || !routes.ops) {
            refused = CommandResult::failure("运维模块未初始化");
        } else {
            handler = &routes.ops;
        }
    } else {
        main_table = true;
    }

    // A later answer reaches the UI thread as a DeferredReply for this request's document.
    // Arguments of operations commands carry passwords: they are never kept for a log line.
    auto logged_args =
        std::make_shared<const std::string>(main_table ? args_text(request->args) : "");
    // Captures copies and shared handles, not the request or the context, because it may run on
    // another thread after this function has returned.
    ReplyLater reply_later = [post = context.post, webview = context.webview, id = request->id,
                              generation, main_table, cmd = request->cmd,
                              logged_args](CommandResult result) {
        // Without a poster there is no way to the UI thread, and the answer is dropped.
        if (!post) {
            return;
        }
        // The reply is quoted here, on the thread that answers: a large one (a whole site's
        // report) is built off the UI thread, which only hands it to the view.
        std::optional<CommandResult> failure;
        // A failure of the main table travels along with the reply so that it can be logged on the
        // UI thread. `result` has been moved from after this and must not be read again.
        if (main_table && !result.ok()) {
            failure = std::move(result);
        }
        post([arguments = reply_arguments(id, failure ? *failure : result), webview, id, generation,
              failure = std::move(failure), cmd, logged_args]() mutable {
            // Logged before the view is checked, so a failure is recorded even when the view has
            // closed meanwhile.
            if (failure) {
                log_command_failure(cmd, *failure, *logged_args);
            }
            if (webview_exists(webview)) {
                send_reply_arguments(**webview, id, std::move(arguments), generation);
            }
        });
    };

    // `cmd` and `args` refer to the local request and are valid only until the handler returns. A
    // command that answers later must copy what it needs, as the article and regression commands
    // do.
    const CommandCall call{request->cmd, request->args, context, std::move(reply_later)};
    std::optional<CommandResult> result;
    if (refused) {
        result = std::move(refused);
    } else if (main_table) {
        result = guarded([&] { return handle_command(routes.commands, call); });
    } else {
        result = guarded([&] { return (*handler)(call); });
    }
    if (!result) {
        return; // answered later
    }
    if (main_table && !result->ok()) {
        log_command_failure(request->cmd, *result, *logged_args);
    }
    // Checked again because the command has run since the message arrived.
    if (webview_exists(context.webview)) {
        send_ipc_reply(**context.webview, request->id, *result, generation);
    }
}

} // namespace webview
