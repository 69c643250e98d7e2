#pragma once

#include "console/console_view.h"
#include "core/command_result.h"
#include "core/error.h"
#include "core/poster.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/server_info.h"

class ChromeBridge;
class ConfigManager;
class SshManager;
struct GuardConfig;
namespace db {
class DbManager;
}
namespace app {
struct TokenCell;
}

// The host side of the channel between the web console's pages and the program: one
// request {id, cmd, args} per message, answered by a script that calls the page's
// __hostResponse in the document that asked.
namespace webview {

// The slot of the Chrome that the host commands keep: empty, or the bridge in use.
using ChromeSlot = std::shared_ptr<std::unique_ptr<ChromeBridge>>;

struct IpcRequest {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args; // null when the message has no "args"
};

// The message text as a request; the error is the parser's text.
Result<IpcRequest> parse_ipc_request(std::string_view text);

// The text as a JSON string literal: quotation mark and backslash escaped, \b \t \n \f \r,
// other characters below U+0020 as \u00XX (lower-case hex), everything else unchanged (bytes
// that are not UTF-8 become U+FFFD).
std::string quote_json_string(std::string_view text);

// The three arguments of the page's __hostResponse as JSON values: `id, null, "json"` or
// `id, "message", null`. Quoting a large result costs time, so a command answering from a
// worker builds them there.
std::string reply_arguments(std::uint64_t id, const CommandResult& result);

// "__hostResponse(id, null, "json");" or "__hostResponse(id, "message", null);".
std::string reply_script(std::uint64_t id, const CommandResult& result);
std::string reply_script_of(std::string_view arguments);

// At most the first `count` characters of UTF-8 text; never splits a character.
std::string_view first_chars(std::string_view text, std::size_t count);

// Sends the reply (the reply script, or the view's quicker way, ConsoleView::reply) to the
// given document only; an evaluation error is logged and otherwise ignored.
void send_ipc_reply(ConsoleView& view, std::uint64_t id, const CommandResult& result,
                    std::optional<std::uint64_t> generation);
// The same with the reply's arguments already built (reply_arguments).
void send_reply_arguments(ConsoleView& view, std::uint64_t id, std::string arguments,
                          std::optional<std::uint64_t> generation);

// A reply that a command posts to the UI thread when it ends after its request was handled.
// It carries the document generation of the request, so it is evaluated only there.
struct DeferredReply {
    CommandResult result;
    std::uint64_t id = 0;
    ViewSlot webview;
    std::uint64_t generation = 0;
};

// The UI-thread ends of deferred replies (the regression check's and the article steps'):
// no view, the reply is dropped; else it is sent to the request's document.
void deliver_regression_reply(DeferredReply reply);
void deliver_develop_reply(DeferredReply reply);

// Given to a command that answers later: call it once, from any thread, with the outcome.
// It posts the reply to the UI thread; a post while no event loop runs is dropped.
using ReplyLater = std::function<void(CommandResult)>;

struct IpcContext;

// One command as its handler sees it.
struct CommandCall {
    std::string_view cmd;
    const nlohmann::json& args;
    const IpcContext& context;
    ReplyLater reply_later;
};

// A handler answers now with a result, or returns nothing and answers later through
// `reply_later`. Handlers return failures; they never throw (a throw is caught and answered
// as a failure all the same).
using CommandHandler = std::function<std::optional<CommandResult>(const CommandCall&)>;

// What a command that threw answers: "命令执行异常: {what}", or without the text when the
// throw was no std::exception.
CommandResult thrown_failure(std::exception_ptr thrown);

// Runs `work` (a handler, or a command's work on a worker) and answers its throw as
// thrown_failure, so no throw leaves a handler or a worker thread.
template <typename Work> auto guarded(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        return thrown_failure(std::current_exception());
    }
}
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// Where the message handler sends each command, in this order: the host commands by exact
// name, the operations handler for names that begin with "ops_", the main command table.
// Tests replace single entries or the operations handler with scripted ones.
struct CommandRoutes {
    CommandTable host;
    CommandHandler ops;
    CommandTable commands;
};

// The handles the message handler holds, cloned from the web-view state when the view is
// created.
struct IpcContext {
    ViewSlot webview;
    ChromeSlot chrome_bridge;
    std::shared_ptr<std::uint16_t> chrome_port;
    std::shared_ptr<db::DbManager> database;
    std::shared_ptr<app::TokenCell> api_token;
    std::string text_service_url; // where text-service requests (and the token) go
    std::shared_ptr<ConfigManager> config_manager;
    std::shared_ptr<SshManager> ssh_manager;
    std::shared_ptr<GuardConfig> guard_config_1;
    std::shared_ptr<std::optional<ServerInfo>> server_info;
    std::shared_ptr<GuardConfig> guard_config_2;
    std::shared_ptr<const CommandRoutes> routes;
    app::Poster post; // hands deferred replies to the UI thread
};

// Handles one message of the page in the view (UI thread). Messages that arrive while the
// view does not show our own document are dropped unread.
void handle_ipc(const IpcContext& context, std::string_view message);

// Handles one message of our document `generation`, which the view has already found to be
// the sender (UI thread); the replies go to that document only.
void handle_page_message(const IpcContext& context, std::string_view message,
                         std::uint64_t generation);

} // namespace webview
