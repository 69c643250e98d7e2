/*
 * Connects command names to handlers that run in one of three ways. Database and configuration
 * commands are queued on the shared worker through one common wrapper, with two thin adapters for
 * the two command signatures. Commands that call the text service each get a worker of their own,
 * and a few that need neither answer directly on the calling thread. Work that runs later takes
 * copies of what it needs from the call and delivers its result through the call's later reply.
 */
#include "console/library_routes.h"

#include "console/analysis_commands.h"
#include "console/host_routes.h"
#include "console/keyword_commands.h"
#include "console/library_commands.h"
#include "console/regression_commands.h"
#include "console/task_commands.h"
#include "settings/config_manager.h"
#include "settings/token_cell.h"

namespace webview {
namespace {

using DatabaseCommand = CommandResult (*)(const nlohmann::json&, db::DbManager&);
using ListCommand = CommandResult (*)(db::DbManager&);
using Worker = std::shared_ptr<SerialWorker>;

// What a command on the database worker takes along.
struct StoreHandles {
    // Shared ownership keeps the database and the configuration alive while a queued command
    // waits, even if the context lets go of them meanwhile.
    std::shared_ptr<db::DbManager> database;
    std::shared_ptr<ConfigManager> config;
};
using StoreWork = std::function<CommandResult(const nlohmann::json&, const StoreHandles&)>;

// Hands the command to the database worker, which answers with its result; the reply is built
// there too, so a large one never holds the UI thread.
CommandHandler on_worker(Worker worker, StoreWork work) {
    // The handler stays in the table and can be called many times, so it holds its own share of
    // the worker and copies the work into each job instead of moving it.
    return [worker = std::move(worker),
            work = std::move(work)](const CommandCall& call) -> std::optional<CommandResult> {
        // The call is only a reference and the job runs after the handler has returned, so
        // arguments, handles and reply are copied into the job.
        return worker->add(
            [work, args = call.args,
             handles = StoreHandles{call.context.database, call.context.config_manager},
             reply = call.reply_later] { reply(guarded([&] { return work(args, handles); })); });
    };
}

// Adapts a command that takes arguments and the database. The pointer is dereferenced without a
// test, so the context must hold a database before such a command is called.
CommandHandler on_database(const Worker& worker, DatabaseCommand command) {
    return on_worker(worker, [command](const nlohmann::json& args, const StoreHandles& handles) {
        return command(args, *handles.database);
    });
}

// Adapts a command without arguments; whatever the page sends along is ignored.
CommandHandler listing(const Worker& worker, ListCommand command) {
    return on_worker(worker, [command](const nlohmann::json&, const StoreHandles& handles) {
        return command(*handles.database);
    });
}

// Read on the calling thread before the worker starts, so an exchange under way keeps the token it
// began with. A context without a token cell gives an empty token.
std::string token_of(const CommandCall& call) {
    return call.context.api_token ? call.context.api_token->text : "";
}

// The text-service commands wait on the network for up to their limit, so each runs on a
// worker of its own and answers later; the UI thread, and with it the page, never waits.
std::optional<CommandResult> check_keyword_later(const CommandCall& call) {
    // Only the endpoint is set; both time limits keep their default of 15 seconds.
    const KeywordCheckSettings settings{.endpoint = call.context.text_service_url};
    return start_worker(
        [args = call.args, token = token_of(call), settings, reply = call.reply_later] {
            reply(check_keyword(args, token, settings));
        });
}

std::optional<CommandResult> search_data_source_later(const CommandCall& call) {
    const TaskServiceSettings settings{.endpoint = call.context.text_service_url};
    return start_worker(
        [args = call.args, token = token_of(call), settings, reply = call.reply_later] {
            reply(search_data_source(args, token, settings));
        });
}

// Also takes a share of the database, which must outlive the network exchange. It runs outside the
// shared worker, so its database use is not ordered with the queued commands.
std::optional<CommandResult> get_login_url_later(const CommandCall& call) {
    const TaskServiceSettings settings{.endpoint = call.context.text_service_url};
    return start_worker(
        [args = call.args, token = token_of(call), settings, database = call.context.database,
         reply = call.reply_later] { reply(get_login_url(args, token, settings, *database)); });
}

} // namespace

// The keys are the names the pages send, so renaming one here breaks its callers. A command with
// arguments needs on_database, one without needs listing.
void add_library_commands(CommandTable& table, const Worker& worker) {
    table["get_task_list"] = listing(worker, get_task_list);
    table["get_task_report"] = on_database(worker, get_task_report);
    table["delete_task"] = on_database(worker, delete_task);
    // Takes only the arguments and no database handle, so it is not queued and runs on the calling
    // thread.
    table["analyze_competitors"] = [](const CommandCall& call) -> std::optional<CommandResult> {
        return analyze_competitors(call.args);
    };
    table["update_suggestion_status"] = on_database(worker, update_suggestion_status);
    table["get_db_path"] = [](const CommandCall&) -> std::optional<CommandResult> {
        return get_db_path();
    };

    table["get_api_url"] = [](const CommandCall& call) -> std::optional<CommandResult> {
        return get_api_url(call.context.text_service_url);
    };
    // Kept off the shared worker because a wait of up to 15 seconds there would hold back every
    // database command queued behind it.
    table["check_keyword"] = check_keyword_later;
    table["save_promo_keyword"] = on_database(worker, save_promo_keyword);
    table["list_promo_keywords"] = listing(worker, list_promo_keywords);
    table["delete_promo_keyword"] = on_database(worker, delete_promo_keyword);
    // Needs the configuration instead of the database, so it uses on_worker directly. Sharing the
    // queue with save_ai_client_login lets it see a login state saved just before.
    table["get_ai_clients"] =
        on_worker(worker, [](const nlohmann::json&, const StoreHandles& handles) {
            return get_ai_clients(*handles.config);
        });
    table["save_ai_client_login"] =
        on_worker(worker, [](const nlohmann::json& args, const StoreHandles& handles) {
            return save_ai_client_login(args, *handles.config, *handles.database);
        });

    table["list_accounts"] = listing(worker, list_accounts);
    table["add_account"] = on_database(worker, add_account);
    table["delete_account"] = on_database(worker, delete_account);
    table["sync_site_to_data_sources"] = on_database(worker, sync_site_to_data_sources);

    // Goes through on_database although it lists, because it reads an optional task id from its
    // arguments.
    table["content_list"] = on_database(worker, content_list);
    table["content_get"] = on_database(worker, content_get);
    table["content_save"] = on_database(worker, content_save);
    table["content_delete"] = on_database(worker, content_delete);
    table["content_init_sources"] = on_database(worker, content_init_sources);

    table["regression_list"] = on_database(worker, regression_list);
    table["regression_get"] = on_database(worker, regression_get);
    table["regression_delete"] = on_database(worker, regression_delete);
    table["regression_history"] = on_database(worker, regression_history);
}

// The data-source names here concern the sources of one task; the entries of the general library
// are handled by the "account" commands above.
void add_task_commands(CommandTable& table, const Worker& worker) {
    table["list_opt_tasks"] = on_database(worker, list_opt_tasks);
    table["get_opt_task"] = on_database(worker, get_opt_task);
    table["create_opt_task"] = on_database(worker, create_opt_task);
    table["update_opt_task"] = on_database(worker, update_opt_task);
    table["delete_opt_task"] = on_database(worker, delete_opt_task);

    table["search_data_source"] = search_data_source_later;
    table["add_data_source"] = on_database(worker, add_data_source);
    table["batch_add_data_sources"] = on_database(worker, batch_add_data_sources);
    table["list_data_sources"] = on_database(worker, list_data_sources);
    table["delete_data_source"] = on_database(worker, delete_data_source);
    table["get_login_url"] = get_login_url_later;

    table["develop_init"] = on_database(worker, develop_init);
    table["develop_list"] = on_database(worker, develop_list);
    table["develop_delete"] = on_database(worker, develop_delete);
}

} // namespace webview
