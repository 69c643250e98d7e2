#include "server/nginx_guard.h"

#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/nginx_guard_text.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"

#include <fmt/format.h>

#include <algorithm>

namespace nginx_guard {
namespace {

using text_checks::trimmed;

} // namespace

// The configuration file as it is now. A failed read or an empty file is an error: applying
// an edit of nothing would replace the server's whole configuration.
Result<std::string> read_config(SshSession& session, std::string_view config_path) {
    auto read = ssh_manager::exec_command(session, "cat " + shell::quote(config_path));
    if (!read) {
        return fail(read.error());
    }
    if (read->exit_code != 0) {
        return fail(
            AppError::nginx(fmt::format("读取配置文件失败 {} (exit code: {}): {}", config_path,
                                        read->exit_code, trimmed(read->stderr))));
    }
    if (trimmed(read->stdout).empty()) {
        return fail(AppError::nginx(fmt::format("配置文件为空: {}", config_path)));
    }
    return std::move(read->stdout);
}

namespace {

// What `read` makes of the configuration text.
template <typename Read>
auto read_and(SshSession& session, std::string_view config_path, Read read)
    -> Result<decltype(read(std::string()))> {
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    return read(*text);
}

// A script's text; a missing or unreadable script reads as empty.
std::string read_script(SshSession& session, std::string_view path) {
    auto read =
        ssh_manager::exec_command(session, "cat " + shell::quote(path) + " 2>/dev/null || echo ''");
    if (!read || read->exit_code != 0) {
        return {};
    }
    return std::move(read->stdout);
}

// Runs a command whose failure ends the operation, with `what` saying what failed.
VoidResult run_checked(SshSession& session, const std::string& command, std::string_view what) {
    auto run = ssh_manager::exec_command(session, command + " 2>&1");
    if (!run) {
        return fail(run.error());
    }
    if (run->exit_code != 0) {
        return fail(AppError::nginx(
            fmt::format("{} (exit code: {}): {}", what, run->exit_code, trimmed(run->stdout))));
    }
    return {};
}

// Reads the configuration, edits it and installs the result.
template <typename Edit>
Result<std::string> edit_config(SshSession& session, std::string_view engine_bin,
                                std::string_view config_path, Edit edit) {
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    Result<std::string> edited = edit(*text);
    if (!edited) {
        return fail(edited.error());
    }
    if (auto applied =
            ssh_manager::test_and_apply_config(session, engine_bin, config_path, *edited);
        !applied) {
        return fail(applied.error());
    }
    return std::string("ok");
}

// The targets a script limits, each as one canonical address; anything else in the list
// (a hand edit) is left out rather than written into a new script.
std::vector<std::string> script_targets(std::string_view script) {
    std::vector<std::string> targets;
    for (const std::string& listed : parse_target_ips(script)) {
        if (auto address = ip_address::canonical(listed)) {
            targets.push_back(std::move(*address));
        }
    }
    return targets;
}

// The rules of every rate-limit block whose script is there.
std::vector<RateRule> rate_limits_in(SshSession& session, const std::string& text,
                                     std::string_view config_path) {
    std::vector<RateRule> rules;
    for (const RateLimitBlock& block : rate_limit_blocks_in(text, config_path)) {
        const std::string script = read_script(session, block.script_path);
        if (trimmed(script).empty()) {
            continue;
        }
        for (RateRule& rule : rules_of_script(block.location, script)) {
            rules.push_back(std::move(rule));
        }
    }
    return rules;
}

} // namespace

Result<std::string> add_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view location) {
    if (auto checked = check_list_values(ip, location); !checked) {
        return fail(checked.error());
    }
    return edit_config(session, engine_bin, config_path, [&](const std::string& text) {
        return with_blacklist_ip(text, ip, location);
    });
}

Result<std::string> remove_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip) {
    if (auto checked = ip_address::check(ip); !checked) {
        return fail(checked.error());
    }
    return edit_config(session, engine_bin, config_path, [&](const std::string& text) {
        return Result<std::string>(without_blacklist_ip(text, ip));
    });
}

Result<std::string> add_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view location) {
    if (auto checked = check_list_values(ip, location); !checked) {
        return fail(checked.error());
    }
    return edit_config(session, engine_bin, config_path, [&](const std::string& text) {
        return with_whitelist_ip(text, ip, location);
    });
}

Result<std::string> remove_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip,
                                        std::string_view /*location*/) {
    if (auto checked = ip_address::check(ip); !checked) {
        return fail(checked.error());
    }
    return edit_config(session, engine_bin, config_path, [&](const std::string& text) {
        return Result<std::string>(without_whitelist_ip(text, ip));
    });
}

Result<std::vector<std::string>> list_locations(SshSession& session, std::string_view config_path) {
    return read_and(session, config_path, locations_in);
}

Result<std::vector<IpRule>> list_blacklist(SshSession& session, std::string_view config_path) {
    return read_and(session, config_path, blacklist_in);
}

Result<std::vector<IpRule>> list_whitelist(SshSession& session, std::string_view config_path) {
    return read_and(session, config_path, whitelist_in);
}

Result<std::string> add_rate_limit(SshSession& session, std::string_view engine_bin,
                                   std::string_view config_path, std::string_view location,
                                   std::uint32_t rate, std::uint32_t burst,
                                   std::string_view ip_scope, std::string_view target_ip) {
    auto target = check_rate_values(location, rate, burst, ip_scope, target_ip);
    if (!target) {
        return fail(target.error());
    }
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    // Everything that could refuse the edit is tried on the text before anything is written.
    if (auto placed = with_rate_limit_block(*text, location, "-"); !placed) {
        return fail(placed.error());
    }
    if (!has_rate_limit_dictionary(*text)) {
        auto with_dictionary = insert_in_http_block(*text, rate_limit_dictionary_line());
        if (!with_dictionary) {
            return fail(with_dictionary.error());
        }
        if (auto applied = ssh_manager::test_and_apply_config(session, engine_bin, config_path,
                                                              *with_dictionary);
            !applied) {
            return fail(applied.error());
        }
    }

    const std::string folder = rule_folder(config_path);
    if (auto made = run_checked(session, "mkdir -p " + shell::quote(folder),
                                fmt::format("创建限速规则目录失败 {}", folder));
        !made) {
        return fail(made.error());
    }
    const std::string script_path = rate_script_path(config_path, location);
    const std::optional<std::string> previous_path =
        rate_limit_script_in(*text, location, config_path);

    std::vector<std::string> targets;
    if (ip_scope == "specific" && !target->empty()) {
        targets = script_targets(read_script(session, previous_path.value_or(script_path)));
        if (std::find(targets.begin(), targets.end(), *target) == targets.end()) {
            targets.push_back(*target);
        }
    }
    const std::string script = lua_rule_head(location, rate, burst, ip_scope, targets);
    if (auto written = ssh_manager::write_remote_file(session, script_path, script); !written) {
        return fail(written.error());
    }
    // The configuration names the script only once it is there: a missing script answers
    // every request of the location with an error.
    if (auto present = run_checked(session, "test -s " + shell::quote(script_path),
                                   fmt::format("限速脚本未能写入 {}", script_path));
        !present) {
        return fail(present.error());
    }

    auto applied = edit_config(session, engine_bin, config_path, [&](const std::string& current) {
        return with_rate_limit_block(current, location, script_path);
    });
    if (!applied) {
        return fail(applied.error());
    }
    // A script under an earlier name is no longer named by the configuration.
    if (previous_path && *previous_path != script_path) {
        (void)ssh_manager::exec_command(session, "rm -f " + shell::quote(*previous_path));
    }
    return applied;
}

Result<std::string> remove_rate_limit(SshSession& session, std::string_view engine_bin,
                                      std::string_view config_path, std::string_view location,
                                      const std::optional<std::string>& ip_scope,
                                      const std::optional<std::string>& target_ip) {
    if (auto checked = check_location(location); !checked) {
        return fail(checked.error());
    }
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    const std::string script_path = rate_limit_script_in(*text, location, config_path)
                                        .value_or(rate_script_path(config_path, location));

    if (ip_scope == "specific" && target_ip && !target_ip->empty()) {
        const std::string script = read_script(session, script_path);
        const std::string gone = ip_address::canonical(*target_ip).value_or(*target_ip);
        std::vector<std::string> remaining;
        for (std::string& listed : script_targets(script)) {
            if (listed != gone) {
                remaining.push_back(std::move(listed));
            }
        }
        if (!remaining.empty()) {
            const ScriptLimits limits = script_limits(script);
            const std::string rewritten =
                lua_rule_head(location, limits.rate, limits.burst, "specific", remaining);
            if (auto written = ssh_manager::write_remote_file(session, script_path, rewritten);
                !written) {
                return fail(written.error());
            }
            if (engine_bin.empty()) {
                return fail(AppError::nginx("引擎二进制路径为空，无法重新加载限速脚本"));
            }
            if (auto reloaded =
                    run_checked(session, shell::quote(engine_bin) + " -s reload", "重新加载失败");
                !reloaded) {
                return fail(reloaded.error());
            }
            return std::string("ok");
        }
    }

    // The whole rule goes: the configuration stops naming the script first, so that a failed
    // apply leaves a working rule behind.
    auto applied = edit_config(session, engine_bin, config_path, [&](const std::string& current) {
        return Result<std::string>(without_rate_limit_block(current, location));
    });
    if (!applied) {
        return fail(applied.error());
    }
    (void)ssh_manager::exec_command(session, "rm -f " + shell::quote(script_path));
    return applied;
}

Result<std::vector<RateRule>> list_rate_limits(SshSession& session, std::string_view config_path) {
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    return rate_limits_in(session, *text, config_path);
}

Result<GuardConfig> read_rules(SshSession& session, std::string_view config_path) {
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    GuardConfig rules;
    rules.locations = locations_in(*text);
    rules.blacklist = blacklist_in(*text);
    rules.whitelist = whitelist_in(*text);
    rules.rate_rules = rate_limits_in(session, *text, config_path);
    return rules;
}

} // namespace nginx_guard
