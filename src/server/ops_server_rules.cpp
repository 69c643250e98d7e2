/*
 * Reads and edits the guard rules in the configuration of the recorded web server, one remote
 * session per command. Edits go straight to the server through nginx_guard and leave the copy in
 * memory alone; here only sync_from_host refreshes that copy, and server_rules_text prints it
 * without connecting. After an add or remove the printed text therefore shows the earlier state
 * until the next sync. The address commands share one path, which finds the address of the current
 * session first when the change has to keep it reachable.
 */
#include "server/nginx_guard.h"
#include "server/nginx_guard_text.h"
#include "server/ops_handlers.h"

// The server rules: black and white lists and rate limits in the web server's
// configuration, edited through the nginx guard, and their copy in memory.
namespace ops_commands {
namespace {

using nlohmann::json;

// The shell tries each tool in turn and moves on when one is absent or fails: without ufw,
// firewall-cmd is asked. The final echo makes the command succeed with a blank line when neither
// answers.
constexpr std::string_view firewall_status_command =
    "ufw status verbose 2>/dev/null || firewall-cmd --list-all 2>/dev/null || echo ''";

// Reduces a guard result to "ok" or its error; a value the guard returns on success is not passed
// to the page.
template <typename Value> CommandResult guard_result(const Result<Value>& result) {
    return result ? CommandResult::success("ok") : failed(result.error());
}

// The address the session comes from, which a list change must not lock out; empty when the
// server does not say. A failure to ask refuses the change.
std::expected<std::string, std::string> session_address(RemoteWork& work) {
    // An outer error means that the question failed, an empty inner value that the server gave no
    // address. Only the first stops the change; the second continues with nothing to protect.
    const auto source = session_source(shell_of(work.session));
    if (!source) {
        return std::unexpected(
            failure_text("无法确认当前 SSH 连接的来源地址，已拒绝修改", source.error()));
    }
    return *source ? (*source)->address : std::string();
}

// Whether a change must keep the session's own address reachable.
enum class Keeps { Nothing, Session };

// The four commands that add or remove one address: the preamble, then "ip" (required) and
// the guard operation with the recorded configuration and the address to keep reachable.
template <typename Operation>
CommandResult address_command(const OpsCall& call, Keeps keeps, Operation operation) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // Only the presence of "ip" is checked here; the text goes to the guard operation as the page
    // sent it.
    const auto ip = text_arg(call.args, "ip");
    if (!ip) {
        return failed(std::string("缺少 IP"));
    }
    std::string keep;
    // The session is asked for its address only when needed, which spares the other changes a
    // remote command and a reason to fail.
    if (keeps == Keeps::Session) {
        auto address = session_address(*work);
        if (!address) {
            return failed(address.error());
        }
        keep = std::move(*address);
    }
    // With Keeps::Nothing the third argument is an empty string, and the operation given for that
    // case ignores it.
    return guard_result(operation(*work, *ip, keep));
}

} // namespace

CommandResult sync_from_host(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // The rules are read before the copy is touched, so a failed read leaves the result of the
    // previous sync in memory.
    auto read = nginx_guard::read_rules(work->session, work->server.config_path);
    if (!read) {
        return failed(read.error());
    }
    // The firewall text is extra information: if the command cannot be run, the sync still
    // succeeds with an empty "fw_raw".
    auto firewall = ssh_manager::exec_command(work->session, firewall_status_command);
    const std::string fw_raw = firewall ? firewall->stdout : std::string();

    // Four members are moved one by one, so the other members of the shared object, such as
    // synced_from, keep their values. From here on the log and the reply must use rules, since the
    // lists in read have been moved from.
    GuardConfig& rules = *call.handles.server_rules;
    rules.blacklist = std::move(read->blacklist);
    rules.whitelist = std::move(read->whitelist);
    rules.rate_rules = std::move(read->rate_rules);
    rules.locations = std::move(read->locations);
    ops_log()->info("[sync] bl={} wl={} rl={} loc={} fw_raw_len={}", rules.blacklist.size(),
                    rules.whitelist.size(), rules.rate_rules.size(), rules.locations.size(),
                    fw_raw.size());

    // Built by hand to give the page just the address and location of each entry, unlike the
    // blacklist, which uses the general conversion.
    json whitelist_items = json::array();
    for (const IpRule& rule : rules.whitelist) {
        whitelist_items.push_back({{"ip", rule.ip}, {"location", rule.location}});
    }
    return CommandResult::from_json(json{
        {"success", true},
        {"blacklist", plain_value(IpRule::to_json_values(rules.blacklist))},
        {"whitelist", std::move(whitelist_items)},
        {"rate_rules", plain_value(RateRule::to_json_values(rules.rate_rules))},
        {"locations", rules.locations},
        {"fw_raw", fw_raw},
    });
}

CommandResult locations(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // Asks the server each time and does not update the locations held in memory, so the reply can
    // be newer than what the last sync stored.
    auto found = nginx_guard::list_locations(work->session, work->server.config_path);
    if (!found) {
        return failed(found.error());
    }
    return CommandResult::from_json(json{{"locations", *found}});
}

// The empty argument after the address is the note, which this command does not take from the
// page. A missing location means "/". The lambda may capture call by reference because
// address_command runs it before returning.
CommandResult bl_add(const OpsCall& call) {
    return address_command(call, Keeps::Session,
                           [&](RemoteWork& work, const std::string& ip, const std::string& keep) {
                               return nginx_guard::add_blacklist_ip(
                                   work.session, work.server.engine_bin, work.server.config_path,
                                   ip, "", text_arg(call.args, "location").value_or("/"), keep);
                           });
}

// Taking an address off the blacklist blocks nobody, so the session's address is not looked up and
// the guard call has no parameter for it.
CommandResult bl_remove(const OpsCall& call) {
    return address_command(
        call, Keeps::Nothing, [](RemoteWork& work, const std::string& ip, const std::string&) {
            return nginx_guard::remove_blacklist_ip(work.session, work.server.engine_bin,
                                                    work.server.config_path, ip);
        });
}

// Adding to the whitelist also passes the session's address, so it is refused when that address
// cannot be asked for.
CommandResult wl_add(const OpsCall& call) {
    return address_command(call, Keeps::Session,
                           [&](RemoteWork& work, const std::string& ip, const std::string& keep) {
                               return nginx_guard::add_whitelist_ip(
                                   work.session, work.server.engine_bin, work.server.config_path,
                                   ip, text_arg(call.args, "location").value_or("/"), keep);
                           });
}

CommandResult wl_remove(const OpsCall& call) {
    return address_command(
        call, Keeps::Session, [](RemoteWork& work, const std::string& ip, const std::string& keep) {
            // The location is the fixed text "*" and not an argument of the call: a "location"
            // sent by the page is not read here.
            return nginx_guard::remove_whitelist_ip(work.session, work.server.engine_bin,
                                                    work.server.config_path, ip, "*", keep);
        });
}

CommandResult rl_add(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // The limits are parsed before the guard is called, so bad numbers end the command with the
    // configuration untouched.
    const auto limits = rate_args(call.args);
    if (!limits) {
        return failed(limits.error());
    }
    // Rules added here always limit every client of the location by its address.
    return guard_result(nginx_guard::add_rate_limit(
        work->session, work->server.engine_bin, work->server.config_path,
        text_arg(call.args, "location").value_or("/"), limits->rate, limits->burst, "per_ip", ""));
}

CommandResult rl_remove(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // Adding falls back to "/", but removing demands a location: with a default, a forgotten
    // argument would aim the removal at the rules of "/".
    const auto location = text_arg(call.args, "location");
    if (!location) {
        return failed(std::string("缺少 location"));
    }
    // Scope and target are passed on as optionals, so the guard can tell an argument that was not
    // sent from one sent empty.
    return guard_result(nginx_guard::remove_rate_limit(
        work->session, work->server.engine_bin, work->server.config_path, *location,
        text_arg(call.args, "ip_scope"), text_arg(call.args, "target_ip")));
}

// Needs no server and no session, so it works offline; it shows what the copy in memory holds,
// which may be nothing before the first sync.
CommandResult server_rules_text(const OpsCall& call) {
    return CommandResult::success(call.handles.server_rules->serialize());
}

} // namespace ops_commands
