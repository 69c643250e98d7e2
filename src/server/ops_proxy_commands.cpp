#include "core/text_checks.h"
#include "server/nginx_guard.h"
#include "server/nginx_guard_text.h"
#include "server/ops_handlers.h"
#include "server/shell_quote.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

// The proxy rules: a second rule set beside the server rules, changed on the server through the
// nginx guard (which writes the whole set at each change) and mirrored in memory, read back by
// a sync and written whole by the apply.
namespace ops_commands {
namespace {

using nlohmann::json;

constexpr std::string_view not_synced_text = "请先同步反向代理配置";

// The preamble of the commands that work on the server; these name a missing server "no info".
std::expected<RemoteWork, std::string> begin_proxy(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (work && !call.handles.server_info->has_value()) {
        return std::unexpected(std::string("no info"));
    }
    if (work) {
        work->server = **call.handles.server_info;
    }
    return work;
}

GuardConfig& proxy_rules(const OpsCall& call) {
    return *call.handles.proxy_rules;
}

size_t total_config_count(const GuardConfig& rules) {
    return rules.blacklist.size() + rules.whitelist.size() + rules.rate_rules.size();
}

json whitelist_items(const GuardConfig& rules) {
    json items = json::array();
    for (const IpRule& rule : rules.whitelist) {
        items.push_back({{"ip", rule.ip}, {"location", rule.location}});
    }
    return items;
}

// The blacklist as the page lists it: each entry with its time of addition when known.
json blacklist_items(const GuardConfig& rules) {
    json items = plain_value(IpRule::to_json_values(rules.blacklist));
    for (size_t i = 0; i < rules.blacklist.size(); ++i) {
        if (!rules.blacklist[i].added_at.empty()) {
            items[i]["added_at"] = rules.blacklist[i].added_at;
        }
    }
    return items;
}

json rate_items(const GuardConfig& rules) {
    return plain_value(RateRule::to_json_values(rules.rate_rules));
}

// An add or remove command: the preamble, then the guard's change on the server, which
// writes the whole rule set as the apply would; the rules it wrote become the proxy rules, so
// that the page lists what the server does. `step` is given the address the session comes
// from, which a change must not lock out. The reply carries the changed list.
template <typename ServerStep>
CommandResult change_rules(const OpsCall& call, std::string_view list_key, ServerStep step) {
    auto work = begin_proxy(call);
    if (!work) {
        return failed(work.error());
    }
    const auto source = session_source(shell_of(work->session));
    if (!source) {
        return failed(failure_text("无法确认当前 SSH 连接的来源地址，已拒绝修改", source.error()));
    }
    Result<GuardConfig> written = step(*work, *source ? (*source)->address : std::string());
    if (!written) {
        return failed(written.error());
    }
    GuardConfig& rules = proxy_rules(call);
    rules.locations = std::move(written->locations);
    rules.blacklist = std::move(written->blacklist);
    rules.whitelist = std::move(written->whitelist);
    rules.rate_rules = std::move(written->rate_rules);
    rules.synced_from =
        GuardConfig::Source{work->config.host, work->config.port, work->server.config_path,
                            rules.synced_from ? rules.synced_from->block_count_today : 0};
    json reply{{"success", true}, {"total_config_count", total_config_count(rules)}};
    if (list_key == "whitelist") {
        reply["whitelist"] = whitelist_items(rules);
    } else if (list_key == "blacklist") {
        reply["blacklist"] = blacklist_items(rules);
    } else {
        reply["rules"] = rate_items(rules);
    }
    return CommandResult::from_json(reply);
}

std::string location_arg(const OpsCall& call) {
    return text_arg(call.args, "location").value_or("/");
}

// Requests the access log shows refused today (server date): the count of the sync. A count
// that cannot be read fails rather than reading as none.
Result<std::int32_t> block_count_today(SshSession& session, const std::string& access_log) {
    const auto counted = output_of(
        shell_of(session),
        fmt::format("grep -F \"[$(LC_ALL=C date +%d/%b/%Y):\" {} 2>/dev/null | grep -c ' 429 ' "
                    "|| echo 0",
                    shell::quote(access_log)));
    if (!counted) {
        return fail(counted.error());
    }
    const std::string output = text_checks::trimmed(*counted);
    const std::string_view first = std::string_view(output).substr(0, output.find('\n'));
    std::int32_t count = 0;
    const auto parsed = std::from_chars(first.data(), first.data() + first.size(), count);
    return parsed.ec == std::errc() && parsed.ptr == first.data() + first.size() ? count : 0;
}

// Whether the last sync read the configuration the command is about to rebuild.
bool synced_with(const GuardConfig& rules, const RemoteWork& work) {
    return rules.synced_from && rules.synced_from->host == work.config.host &&
           rules.synced_from->port == work.config.port &&
           rules.synced_from->config_path == work.server.config_path;
}

} // namespace

CommandResult proxy_wl_list(const OpsCall& call) {
    return CommandResult::from_json(IpRule::to_json_values(proxy_rules(call).whitelist));
}

CommandResult proxy_bl_list(const OpsCall& call) {
    return CommandResult::from_json(IpRule::to_json_values(proxy_rules(call).blacklist));
}

CommandResult proxy_rl_list(const OpsCall& call) {
    return CommandResult::from_json(RateRule::to_json_values(proxy_rules(call).rate_rules));
}

CommandResult proxy_config_count(const OpsCall& call) {
    const GuardConfig& rules = proxy_rules(call);
    return CommandResult::from_json(json{
        {"blacklist", rules.blacklist.size()},
        {"whitelist", rules.whitelist.size()},
        {"rate_rules", rules.rate_rules.size()},
        {"total_config_count", total_config_count(rules)},
        {"block_count_today", rules.synced_from ? rules.synced_from->block_count_today : 0},
        {"auto_apply", true},
    });
}

CommandResult proxy_config_preview(const OpsCall& call) {
    return CommandResult::success(proxy_rules(call).serialize());
}

CommandResult proxy_wl_add(const OpsCall& call) {
    const std::string ip = text_arg(call.args, "ip").value_or("");
    const std::string location = location_arg(call);
    return change_rules(call, "whitelist", [&](RemoteWork& work, const std::string& keep) {
        return nginx_guard::add_whitelist_ip(work.session, work.server.engine_bin,
                                             work.server.config_path, ip, location, keep);
    });
}

CommandResult proxy_wl_remove(const OpsCall& call) {
    const std::string ip = text_arg(call.args, "ip").value_or("");
    const std::string location = location_arg(call);
    return change_rules(call, "whitelist", [&](RemoteWork& work, const std::string& keep) {
        return nginx_guard::remove_whitelist_ip(work.session, work.server.engine_bin,
                                                work.server.config_path, ip, location, keep);
    });
}

CommandResult proxy_bl_add(const OpsCall& call) {
    const std::string ip = text_arg(call.args, "ip").value_or("");
    const std::string note = text_arg(call.args, "note").value_or("");
    const std::string location = location_arg(call);
    // Notes go into comment lines of the configuration.
    if (note.find_first_of("\r\n") != std::string::npos) {
        return failed(std::string("备注不能包含换行"));
    }
    return change_rules(call, "blacklist", [&](RemoteWork& work, const std::string& keep) {
        return nginx_guard::add_blacklist_ip(work.session, work.server.engine_bin,
                                             work.server.config_path, ip, note, location, keep);
    });
}

CommandResult proxy_bl_remove(const OpsCall& call) {
    const std::string ip = text_arg(call.args, "ip").value_or("");
    return change_rules(call, "blacklist", [&](RemoteWork& work, const std::string&) {
        return nginx_guard::remove_blacklist_ip(work.session, work.server.engine_bin,
                                                work.server.config_path, ip);
    });
}

CommandResult proxy_rl_add(const OpsCall& call) {
    const std::string location = location_arg(call);
    const auto limits = rate_args(call.args);
    if (!limits) {
        return failed(limits.error());
    }
    const std::string scope = text_arg(call.args, "ip_scope").value_or("per_ip");
    const std::string target = text_arg(call.args, "target_ip").value_or("");
    return change_rules(call, "rules", [&](RemoteWork& work, const std::string&) {
        return nginx_guard::add_rate_limit(work.session, work.server.engine_bin,
                                           work.server.config_path, location, limits->rate,
                                           limits->burst, scope, target);
    });
}

CommandResult proxy_rl_remove(const OpsCall& call) {
    const std::string location = location_arg(call);
    const auto scope = text_arg(call.args, "ip_scope");
    const auto target = text_arg(call.args, "target_ip");
    return change_rules(call, "rules", [&](RemoteWork& work, const std::string&) {
        return nginx_guard::remove_rate_limit(work.session, work.server.engine_bin,
                                              work.server.config_path, location, scope, target);
    });
}

CommandResult proxy_sync(const OpsCall& call) {
    auto work = begin_proxy(call);
    if (!work) {
        return failed(work.error());
    }
    auto read = nginx_guard::read_rules(work->session, work->server.config_path);
    if (!read) {
        return failed(read.error());
    }
    const auto counted = block_count_today(work->session, work->server.access_log);
    if (!counted) {
        return failed(failure_text("读取今日拦截次数失败", counted.error()));
    }
    const std::int32_t blocked = *counted;

    GuardConfig& rules = proxy_rules(call);
    // Locations, lists and limits as read; nothing selected, enabled.
    rules = std::move(*read);
    rules.synced_from = GuardConfig::Source{work->config.host, work->config.port,
                                            work->server.config_path, blocked};
    ops_log()->info("[proxy sync] bl={} wl={} rl={} blocked_today={}", rules.blacklist.size(),
                    rules.whitelist.size(), rules.rate_rules.size(), blocked);
    return CommandResult::from_json(json{
        {"success", true},
        {"ip_whitelist", whitelist_items(rules)},
        {"ip_blacklist", blacklist_items(rules)},
        {"rate_limit_rules", rate_items(rules)},
        {"locations", rules.locations},
        {"block_count_today", blocked},
        {"total_config_count", total_config_count(rules)},
        {"enabled", true},
        {"auto_apply", true},
        {"ports", json::array()},
    });
}

CommandResult proxy_config_apply(const OpsCall& call) {
    auto work = begin_proxy(call);
    if (!work) {
        return failed(work.error());
    }
    const GuardConfig& rules = proxy_rules(call);
    // Rules never read from this configuration would delete every block it holds.
    if (!synced_with(rules, *work)) {
        return failed(std::string(not_synced_text));
    }
    auto written = nginx_guard::write_rules(work->session, work->server.engine_bin,
                                            work->server.config_path, rules);
    if (!written) {
        return failed(written.error());
    }
    std::string message = fmt::format("applied bl={} wl={} rl={}", rules.blacklist.size(),
                                      rules.whitelist.size(), rules.rate_rules.size());
    if (*written != "ok") {
        message += "\n" + *written; // a script left behind
    }
    return CommandResult::from_json(json{{"success", true}, {"message", message}});
}

} // namespace ops_commands
