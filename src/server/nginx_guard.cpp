/*
 * Reads and changes access lists and rate limits in a web server's configuration over an SSH
 * session. A change checks its arguments, reads the configuration once, parses it into a
 * GuardConfig, edits that in memory and hands both the text and the new set to write_over. That
 * function puts the rate-limit scripts in place first, then the configuration that names them, and
 * removes unneeded scripts last; this order keeps a running configuration from naming a script
 * that is not there. Listing calls stop after parsing. No state is held between calls: the
 * server's files are the only record.
 */
#include "server/nginx_guard.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/nginx_guard_text.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "server/ssh_source.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ctime>

namespace nginx_guard {
namespace {

using text_checks::trimmed;

} // namespace

// The configuration file as it is now. A failed read or an empty file is an error: applying
// an edit of nothing would replace the server's whole configuration.
Result<std::string> read_config(SshSession& session, std::string_view config_path) {
    // Two failures are told apart: the command could not be run at all, whose error is passed on
    // as it is, and `cat` ran but exited non-zero, whose stderr goes into the message.
    auto read = ssh_manager::exec_command(session, "cat " + shell::quote(config_path));
    if (!read) {
        return fail(read.error());
    }
    if (read->exit_code != 0) {
        return fail(
            AppError::nginx(fmt::format("读取配置文件失败 {} (exit code: {}): {}", config_path,
                                        read->exit_code, trimmed(read->stderr))));
    }
    // Trimming is for this test only, so a file of nothing but white space counts as empty; the
    // text returned is untrimmed, because edits are made on it and written back.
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
    // For parsers that need the configuration text alone. The result type follows from what `read`
    // returns for a string, so one helper serves lists of different element types.
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    return read(*text);
}

// A script's text; a missing or unreadable script reads as empty.
std::string read_script(SshSession& session, std::string_view path) {
    // The `echo` turns a failed `cat` into exit code 0 with a lone newline as output, so a caller
    // must trim the text before testing it for empty, as rate_limits_in does.
    auto read =
        ssh_manager::exec_command(session, "cat " + shell::quote(path) + " 2>/dev/null || echo ''");
    if (!read || read->exit_code != 0) {
        return {};
    }
    return std::move(read->stdout);
}

// Runs a command whose failure ends the operation, with `what` saying what failed.
VoidResult run_checked(SshSession& session, const std::string& command, std::string_view what) {
    // Error output is joined to stdout, which is why the message below quotes stdout. The
    // redirection is appended to the end of the command, so pass a single command: in a chain it
    // would apply to the last part alone.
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

// The rules of every rate-limit block whose script is there, then those of request-limit
// blocks of earlier versions in locations without a script.
std::vector<RateRule> rate_limits_in(SshSession& session, const std::string& text,
                                     std::string_view config_path) {
    std::vector<RateRule> rules;
    // The configuration only names the script; rate, burst, scope and targets come from the
    // script's own text. A block whose script reads as blank gives no rule, which leaves its
    // location open to a request limit found below.
    for (const RateLimitBlock& block : rate_limit_blocks_in(text, config_path)) {
        const std::string script = read_script(session, block.script_path);
        if (trimmed(script).empty()) {
            continue;
        }
        for (RateRule& rule : rules_of_script(block.location, script)) {
            rules.push_back(std::move(rule));
        }
    }
    // One rate per location, as a script holds it: the last request-limit block wins.
    std::vector<RateRule> earlier;
    for (RateRule& rule : request_limits_in(text)) {
        // Captures `rule` by reference, so both uses must come before the move that empties its
        // path.
        const auto limited = [&](const RateRule& other) { return other.path == rule.path; };
        // A location that already has a rule from a script keeps it, and its request limit is
        // ignored. Otherwise a later limit displaces an earlier one: for /api at 5 and then at 10,
        // the first is stored, then erased when the second arrives, and 10 remains.
        if (std::none_of(rules.begin(), rules.end(), limited)) {
            std::erase_if(earlier, limited);
            earlier.push_back(std::move(rule));
        }
    }
    rules.insert(rules.end(), earlier.begin(), earlier.end());
    return rules;
}

// Parses the text it is given rather than reading the configuration again, so both lists and the
// locations describe the same state of the file. The session is needed only for the rate-limit
// scripts.
GuardConfig rules_in(SshSession& session, const std::string& text, std::string_view config_path) {
    GuardConfig rules;
    rules.locations = locations_in(text);
    rules.blacklist = blacklist_in(text);
    rules.whitelist = whitelist_in(text);
    rules.rate_rules = rate_limits_in(session, text, config_path);
    return rules;
}

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::nginx_guard");
}

// Removes the files of `paths` that `kept` does not hold; returns, for each one left behind,
// its path and the server's reason.
std::vector<std::string> remove_other_scripts(SshSession& session,
                                              const std::vector<std::string>& paths,
                                              const std::vector<std::string>& kept) {
    std::vector<std::string> left;
    for (const std::string& path : paths) {
        // A path in both lists is a script the surviving configuration still names, so it has to
        // stay.
        if (std::find(kept.begin(), kept.end(), path) != kept.end()) {
            continue;
        }
        // `rm -f` succeeds when the file is already gone, so a script that was never written is
        // not reported. A failure does not stop the loop; the remaining files are still tried.
        if (auto removed = run_checked(session, "rm -f " + shell::quote(path),
                                       fmt::format("未能删除限速脚本 {}", path));
            !removed) {
            log()->warn("{}", removed.error().message());
            left.push_back(removed.error().message());
        }
    }
    return left;
}

// Writes the scripts, each checked to be there: the configuration names a script only once it
// is, since a missing script answers every request of its location with an error.
VoidResult write_scripts(SshSession& session, std::string_view config_path,
                         const std::vector<RateScript>& scripts) {
    // Without rate limits the rule folder is not created.
    if (scripts.empty()) {
        return {};
    }
    const std::string folder = rule_folder(config_path);
    if (auto made = run_checked(session, "mkdir -p " + shell::quote(folder),
                                fmt::format("创建限速规则目录失败 {}", folder));
        !made) {
        return made;
    }
    for (const RateScript& script : scripts) {
        if (auto written = ssh_manager::write_remote_file(session, script.path, script.text);
            !written) {
            return fail(written.error());
        }
        // `test -s` asks for a file that exists and is longer than zero bytes, so an empty file
        // left by a write counts as a failure too.
        if (auto present = run_checked(session, "test -s " + shell::quote(script.path),
                                       fmt::format("限速脚本未能写入 {}", script.path));
            !present) {
            return present;
        }
    }
    return {};
}

// Writes the rule set over the configuration text `current` as read. Scripts are named after
// their text, so those the running configuration names are never rewritten: a step that fails
// leaves the server as it was, its new scripts removed again.
Result<std::string> write_over(SshSession& session, std::string_view engine_bin,
                               std::string_view config_path, const std::string& current,
                               const GuardConfig& rules) {
    if (auto complete = check_blocks_complete(current); !complete) {
        return fail(complete.error());
    }
    // Everything that could refuse the rules is tried on the text before anything is written.
    auto text = rules_config_text(current, rules, config_path);
    if (!text) {
        return fail(text.error());
    }
    // Both path lists are built before anything is written, because they decide the cleanup either
    // way. With old scripts A and B and new scripts B and C, a failure removes C and a success
    // removes A; B is in both lists and is left alone.
    const std::vector<RateScript> scripts = rate_scripts(rules.rate_rules, config_path);
    std::vector<std::string> new_paths;
    for (const RateScript& script : scripts) {
        new_paths.push_back(script.path);
    }
    std::vector<std::string> old_paths;
    for (const RateLimitBlock& block : rate_limit_blocks_in(current, config_path)) {
        old_paths.push_back(block.script_path);
    }
    VoidResult done = write_scripts(session, config_path, scripts);
    // The configuration is touched only once every script has been confirmed. A failure in either
    // step ends in `done` and shares the cleanup below.
    if (done) {
        if (auto applied =
                ssh_manager::test_and_apply_config(session, engine_bin, config_path, *text);
            !applied) {
            done = fail(applied.error());
        }
    }
    if (!done) {
        // The old configuration is taken to remain in force here, so the old paths are the ones
        // kept. If writing stopped halfway, some new paths may not exist, which the removal
        // accepts.
        const std::vector<std::string> left = remove_other_scripts(session, new_paths, old_paths);
        if (left.empty()) {
            return fail(done.error());
        }
        // The kind of the first failure is kept, and the scripts left behind are only added to its
        // message, so a caller that tells errors apart by kind still sees the real cause.
        return fail(AppError(done.error().kind(),
                             fmt::format("{}；{}", done.error().message(), fmt::join(left, "；"))));
    }
    // The rules are in force; a script they no longer name that stays behind is told.
    const std::vector<std::string> left = remove_other_scripts(session, old_paths, new_paths);
    if (left.empty()) {
        return std::string("ok");
    }
    // Still a success, since a leftover script does not affect the rules. change_rules returns the
    // rule set instead of this text, so for its callers the leftover is told by the logged
    // warning.
    return fmt::format("规则已生效；{}", fmt::join(left, "；"));
}

// Reads the rules, lets `change` edit them (it sees the configuration text too), refuses a
// change that would lock `keep_reachable` out, and writes the changed rules.
template <typename Change>
Result<GuardConfig> change_rules(SshSession& session, std::string_view engine_bin,
                                 std::string_view config_path, std::string_view keep_reachable,
                                 Change change) {
    auto current = read_config(session, config_path);
    if (!current) {
        return fail(current.error());
    }
    GuardConfig rules = rules_in(session, *current, config_path);
    // A full copy, needed because `change` edits `rules` in place and the reachability test
    // compares the two states.
    const GuardConfig before = rules;
    // A failing `change` may already have edited `rules`; that does no harm, as the set is dropped
    // here and nothing has been written.
    if (VoidResult changed = change(rules, *current); !changed) {
        return fail(changed.error());
    }
    // Only a refusal that this change brings about counts. An address that was refused before does
    // not block further edits, and an empty `keep_reachable` skips the test.
    if (!keep_reachable.empty() && newly_refused_location(before, rules, keep_reachable)) {
        return fail(AppError::nginx(ssh_source::refusal(keep_reachable)));
    }
    // Passes on the text that was parsed above, so the edit is based on what the rules were read
    // from.
    if (auto written = write_over(session, engine_bin, config_path, *current, rules); !written) {
        return fail(written.error());
    }
    return rules;
}

// When a blacklist entry is added, in local time, as the page's list shows it.
std::string added_time_now() {
    // The clock and time zone are those of the machine running this program, not the web server's.
    // Fields are padded with zeros, down to the minute: five past nine in the morning ends in
    // 09:05.
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(std::time(nullptr)));
}

// Rules go only into a location the configuration declares.
VoidResult check_declared(const std::string& text, std::string_view location) {
    // Used by the calls that add a rule. The removing calls leave it out, since they bring no new
    // rule into a location.
    if (!declares_location(text, location)) {
        return fail(AppError::nginx(fmt::format("未找到 location: {}", location)));
    }
    return {};
}

} // namespace

// Takes the caller's set as it is: the rules now in the file are not merged in, and there is no
// reachability test as in change_rules. A caller that wants to keep existing rules has to start
// from read_rules.
Result<std::string> write_rules(SshSession& session, std::string_view engine_bin,
                                std::string_view config_path, const GuardConfig& rules) {
    auto current = read_config(session, config_path);
    if (!current) {
        return fail(current.error());
    }
    return write_over(session, engine_bin, config_path, *current, rules);
}

Result<GuardConfig> add_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view note, std::string_view location,
                                     std::string_view keep_reachable) {
    // Bad values are refused before the first command goes to the server.
    if (auto checked = check_list_values(ip, location); !checked) {
        return fail(checked.error());
    }
    return change_rules(session, engine_bin, config_path, keep_reachable,
                        [&](GuardConfig& rules, const std::string& text) {
                            // Appended before the location is looked up; if that check fails,
                            // change_rules discards the edited set.
                            rules.blacklist.push_back({std::string(ip), std::string(note),
                                                       std::string(location), added_time_now()});
                            return check_declared(text, location);
                        });
}

Result<GuardConfig> remove_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip) {
    if (auto checked = ip_address::check(ip); !checked) {
        return fail(checked.error());
    }
    // The empty argument turns off the reachability test, as this edit only drops deny entries.
    return change_rules(
        session, engine_bin, config_path, "", [&](GuardConfig& rules, const std::string&) {
            // Compares characters, not address values: a range is removed by the same range text,
            // and an address lying inside it does not match. Every equal entry goes, whatever its
            // location. When nothing matches, the unchanged set is still written and applied.
            std::erase_if(rules.blacklist, [&](const IpRule& rule) { return rule.ip == ip; });
            return VoidResult();
        });
}

Result<GuardConfig> add_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view location, std::string_view keep_reachable) {
    if (auto checked = check_list_values(ip, location); !checked) {
        return fail(checked.error());
    }
    // The reachability test matters most for a location's first entry: from then on everyone not
    // listed is refused there, which may include the address this session comes from.
    return change_rules(session, engine_bin, config_path, keep_reachable,
                        [&](GuardConfig& rules, const std::string& text) {
                            rules.whitelist.push_back({std::string(ip), "", std::string(location)});
                            return check_declared(text, location);
                        });
}

Result<GuardConfig> remove_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip,
                                        std::string_view /*location*/,
                                        std::string_view keep_reachable) {
    if (auto checked = ip_address::check(ip); !checked) {
        return fail(checked.error());
    }
    // Unlike removing a deny entry, this can shut the session's address out: if a location admits
    // X and Y, dropping X leaves Y and the refusal of everyone else, so X is refused from then on.
    return change_rules(session, engine_bin, config_path, keep_reachable,
                        [&](GuardConfig& rules, const std::string&) {
                            std::erase_if(rules.whitelist,
                                          [&](const IpRule& rule) { return rule.ip == ip; });
                            return VoidResult();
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

Result<GuardConfig> add_rate_limit(SshSession& session, std::string_view engine_bin,
                                   std::string_view config_path, std::string_view location,
                                   std::uint32_t rate, std::uint32_t burst,
                                   std::string_view ip_scope, std::string_view target_ip) {
    // Yields the target to store on success; the rule below uses that value and not the raw
    // `target_ip`.
    auto target = check_rate_values(location, rate, burst, ip_scope, target_ip);
    if (!target) {
        return fail(target.error());
    }
    return change_rules(session, engine_bin, config_path, "",
                        [&](GuardConfig& rules, const std::string& text) {
                            // Works on the rules read from the server, so targets already limited
                            // in this location are there to be added to.
                            add_rate_rule(rules.rate_rules, std::string(location), rate, burst,
                                          std::string(ip_scope), *target);
                            return check_declared(text, location);
                        });
}

Result<GuardConfig> remove_rate_limit(SshSession& session, std::string_view engine_bin,
                                      std::string_view config_path, std::string_view location,
                                      const std::optional<std::string>& ip_scope,
                                      const std::optional<std::string>& target_ip) {
    if (auto checked = check_location(location); !checked) {
        return fail(checked.error());
    }
    return change_rules(session, engine_bin, config_path, "",
                        [&](GuardConfig& rules, const std::string&) {
                            // Only the rule set changes here; the files follow in write_over.
                            // Dropping one of two targets alters the script's text and with it the
                            // script's name, so a new file is written and the old one is removed
                            // after the new configuration is in force.
                            remove_rate_rules(rules.rate_rules, location, ip_scope, target_ip);
                            return VoidResult();
                        });
}

Result<std::vector<RateRule>> list_rate_limits(SshSession& session, std::string_view config_path) {
    // Does not go through read_and, whose parser gets nothing but the text: rate limits also need
    // the session and the path to fetch their scripts.
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    return rate_limits_in(session, *text, config_path);
}

Result<GuardConfig> read_rules(SshSession& session, std::string_view config_path) {
    // One read of the configuration serves all parts of the result, followed by one command for
    // each rate-limit block to fetch its script.
    auto text = read_config(session, config_path);
    if (!text) {
        return fail(text.error());
    }
    return rules_in(session, *text, config_path);
}

} // namespace nginx_guard
