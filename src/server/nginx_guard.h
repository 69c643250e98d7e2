#pragma once

#include "core/error.h"
#include "server/guard_config.h"
#include "server/ssh_session.h"
#include "storage/guard_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Black and white lists and Lua rate limits in the web server's main configuration file.
// Every change reads the whole file over SSH, writes the rule set into the text in memory and
// installs it with ssh_manager::test_and_apply_config (tested beside the live file, moved into
// place, reloaded). The guard's own lines lie between marker comments:
//
//     # === corvane deny /api          # === corvane allow /api       # === corvane rl /api
//     deny 192.0.2.1;                  allow 192.0.2.7;                access_by_lua_file …;
//     # === end corvane deny           deny all;                       # === end corvane rl /api
//                                      # === end corvane allow
//
// Only lines inside such blocks are ever listed or rewritten. Lines are split at line feeds
// with a carriage return before one dropped.
namespace nginx_guard {

// The configuration file as it is now; a failed read or an empty file is an error, since an
// edit of nothing would replace the server's whole configuration.
Result<std::string> read_config(SshSession& session, std::string_view config_path);

// ---- The rule set. Every change reads the rules the configuration holds, changes them and
// writes the whole set back in the one form rules_config_text gives (nginx_guard_text.h), the
// same the proxy rules' apply writes: what a list shows is what the server does after every
// single step. A change returns the rules it wrote.

// Everything the configuration holds of the guard's, from one read: the locations, both lists
// and the rate limits (the rest of the set left as it starts).
Result<GuardConfig> read_rules(SshSession& session, std::string_view config_path);
// Writes the rule set: the scripts of its rate limits, then the configuration (tested,
// installed, reloaded), then removes the scripts it no longer names. Refused before anything
// is written when the configuration holds a guard block without its end marker. Returns "ok",
// or, when a script it no longer names could not be removed, a text naming each with the
// server's reason (logged too); after a failed step, the new scripts it could not remove are
// named in the error.
Result<std::string> write_rules(SshSession& session, std::string_view engine_bin,
                                std::string_view config_path, const GuardConfig& rules);

// ---- Access lists (the engine binary and configuration path come from the detected server).
// `keep_reachable` is the address the SSH session comes from: a change after which a location
// would refuse it (and did not before) is refused with ssh_source::refusal. Empty for none.

// Denies the address (IPv4, IPv6 or a CIDR range) in the location, which must be declared in
// the file as list_locations gives it; the note (one line) is written beside it. Refused when
// the location's enclosing blocks hold allow or deny lines of their own and the location none:
// a location's own rules would replace those it inherits and open it to every other client.
Result<GuardConfig> add_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view note, std::string_view location,
                                     std::string_view keep_reachable);
// Removes the address from the deny lists of every location.
Result<GuardConfig> remove_blacklist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip);
// Admits the address to the location and refuses everyone else there.
Result<GuardConfig> add_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                     std::string_view config_path, std::string_view ip,
                                     std::string_view location, std::string_view keep_reachable);
// Removes the address from the allow lists of every location (the location only names where
// the caller saw it); a location left without an address refuses nobody any more.
Result<GuardConfig> remove_whitelist_ip(SshSession& session, std::string_view engine_bin,
                                        std::string_view config_path, std::string_view ip,
                                        std::string_view location, std::string_view keep_reachable);
// "/" first, then every other declared location in file order, modifiers included.
Result<std::vector<std::string>> list_locations(SshSession& session, std::string_view config_path);
Result<std::vector<IpRule>> list_blacklist(SshSession& session, std::string_view config_path);
Result<std::vector<IpRule>> list_whitelist(SshSession& session, std::string_view config_path);

// ---- Rate limits: a token-bucket Lua script per location, run in the access phase

// Limits the declared location to `rate` requests a second with bursts of `burst` (both within
// their bounds). Scope "all" shares one bucket among all clients, "specific" limits only the
// target address (added to the targets already limited there), anything else one bucket per
// client address.
Result<GuardConfig> add_rate_limit(SshSession& session, std::string_view engine_bin,
                                   std::string_view config_path, std::string_view location,
                                   std::uint32_t rate, std::uint32_t burst,
                                   std::string_view ip_scope, std::string_view target_ip);
// With scope "specific" and a target, drops that target and keeps the others limited;
// otherwise (or when no target is left) removes the location's limit and then its script.
Result<GuardConfig> remove_rate_limit(SshSession& session, std::string_view engine_bin,
                                      std::string_view config_path, std::string_view location,
                                      const std::optional<std::string>& ip_scope,
                                      const std::optional<std::string>& target_ip);
// One rule per limited location, or one per target address for scope "specific".
Result<std::vector<RateRule>> list_rate_limits(SshSession& session, std::string_view config_path);

// ---- Text functions (no I/O)

// Inserts the block after the opening line of every declaration of the location
// ("location", white space, the location as list_locations gives it, then white space or
// "{"). No such line, or a declaration whose body opens and closes on its one line, is an
// error and nothing changes.
Result<std::string> insert_in_location(std::string_view text, std::string_view location,
                                       std::string_view block);
// In every complete block that begins with the start marker line: the entry line goes above
// the block's first catch-all line, or, when the catch-all line is empty or missing, above the
// end marker (followed by the catch-all line again when one is given). A block whose end
// marker is missing is an error.
Result<std::string> insert_before_marker_line(std::string_view text, std::string_view start_marker,
                                              std::string_view end_marker,
                                              std::string_view catch_all_line,
                                              std::string_view entry_line);
// Cuts every block from a line equal (trimmed) to `start` through the first following line
// equal to `end`. A start marker that no end marker follows before the next marker leaves the
// text from it on unchanged.
std::string remove_marked_block(std::string_view text, std::string_view start,
                                std::string_view end);
// The location without its outer slashes, at most 20 characters, every character but a
// letter or digit (any script) as "_"; "root" when nothing else is left.
std::string location_file_name(std::string_view location);
// The file name's first steps without leading or trailing "_", followed by "_limit";
// "root_limit" when nothing is left.
std::string limit_zone_name(std::string_view location);
// The whole rate-limit script for the location.
std::string lua_rule_head(std::string_view location, std::uint32_t rate, std::uint32_t burst,
                          std::string_view scope, const std::vector<std::string>& targets);
// The target addresses of a script (its "local target_ips = {" line); none without one.
std::vector<std::string> parse_target_ips(std::string_view script);
// Inserts the text after every line that reads "http {" or "http{"; an error when there is
// none.
Result<std::string> insert_in_http_block(std::string_view text, std::string_view insertion);

// ---- Predicates for filtering lists in memory (true keeps the item)

inline auto not_equal_filter(std::string captured) {
    return [captured = std::move(captured)](std::string_view text) { return text != captured; };
}
inline auto location_differs(std::string captured) {
    return not_equal_filter(std::move(captured));
}
// Keeps every rule but the "specific" one of that location for that address.
inline auto rate_rule_matches(std::string location, std::string address) {
    return [location = std::move(location), address = std::move(address)](const RateRule& rule) {
        return !(rule.path == location && rule.ip_scope == "specific" && rule.target_ip == address);
    };
}

} // namespace nginx_guard
