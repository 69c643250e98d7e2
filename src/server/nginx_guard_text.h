#pragma once

#include "core/error.h"
#include "server/guard_config.h"
#include "storage/guard_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The in-memory halves of the nginx guard's operations (nginx_guard.h): what the configuration
// text holds of the guard's, and the text that holds a whole rule set. The remote operations
// are these plus the read, the apply and the script files.
namespace nginx_guard {

// ---- Value checks, before anything is read

// A location must hold no line break, ";", "{" or "}" (it is written into comment lines,
// and into a Lua string literal).
VoidResult check_location(std::string_view location);
VoidResult check_list_values(std::string_view ip, std::string_view location);
// The bounds of a rate limit's numbers.
inline constexpr std::uint32_t max_rate = 100000;
inline constexpr std::uint32_t max_burst = 100000;
// Checks the values of a rate limit (rate and burst within their bounds; a target is one
// address) and gives the target in canonical form, or an empty text when there is none.
Result<std::string> check_rate_values(std::string_view location, std::uint32_t rate,
                                      std::uint32_t burst, std::string_view ip_scope,
                                      std::string_view target_ip);

// ---- Access lists

// Whether the location is declared with its "{" on the declaration's line, as
// insert_in_location needs it.
bool declares_location(std::string_view text, std::string_view location);
// Refuses a deny list for a location that has no allow or deny lines of its own while an
// enclosing block has: the location's own rules would replace those it inherits.
VoidResult check_inherited_access(std::string_view text, std::string_view location);

std::vector<std::string> locations_in(const std::string& text);
std::vector<IpRule> blacklist_in(const std::string& text);
std::vector<IpRule> whitelist_in(const std::string& text);

// ---- Rate limits

// Whether a directive (not a comment) declares the rate-limit dictionary.
bool has_rate_limit_dictionary(std::string_view text);
// "    lua_shared_dict rl_state 20m;\n"
std::string rate_limit_dictionary_line();
// "{configuration folder}/zq_corvane/rl"
std::string rule_folder(std::string_view config_path);
// "{rule folder}/{location_file_name}_{first 8 hex digits of SHA-256 of the location}_rate.lua"
std::string rate_script_path(std::string_view config_path, std::string_view location);

struct RateLimitBlock {
    std::string location;
    std::string script_path;
};
// Every complete rate-limit block in file order, with the script its access_by_lua_file line
// names when that lies in the rule folder (the current name otherwise).
std::vector<RateLimitBlock> rate_limit_blocks_in(std::string_view text,
                                                 std::string_view config_path);

struct ScriptLimits {
    std::uint32_t rate = 10;
    std::uint32_t burst = 20;
};
// The "local rate =" and "local burst =" values of a script (10 and 20 when unreadable).
ScriptLimits script_limits(std::string_view script);
// The rules a script stands for: one per target (canonical; what is no single address is left
// out) for scope "specific", else one.
std::vector<RateRule> rules_of_script(std::string_view location, std::string_view script);
// The per-client limits that earlier versions' apply wrote as request-limit blocks
// ("# === corvane limit_req /api  # rate=5r/s burst=10" … "# === end corvane limit_req"),
// complete and with values a rule may hold, in file order: listed as rules, they are written
// back as rate-limit scripts instead of being dropped unseen by the next change.
std::vector<RateRule> request_limits_in(std::string_view text);

// ---- The rule set in the configuration

// The text without every block the guard writes (deny, allow and rate-limit blocks, and the
// request-limit and zone blocks of earlier versions) and without stray start markers of the
// access and request-limit kinds; a block whose end never comes keeps its lines. Lines joined
// with line feeds, none after the last.
std::string without_guard_blocks(std::string_view text);
// Refuses a text in which a deny, allow or rate-limit block lacks its end marker: its lines
// would stay behind as rules the guard no longer knows.
VoidResult check_blocks_complete(std::string_view text);

// One rate-limit script per limited location, in the order the rules first name it: the last
// rule of the location gives rate, burst and scope, and scope "specific" limits the addresses
// of all its rules. Its file is named after the location and the script's text:
// "{rule folder}/{location_file_name}_{8 hex digits of the location's SHA-256}_{8 of the
// text's}_rate.lua".
struct RateScript {
    std::string location;
    std::string path;
    std::string text;
};
std::vector<RateScript> rate_scripts(const std::vector<RateRule>& rules,
                                     std::string_view config_path);

// The configuration holding exactly the rule set, the one text every change and the apply
// write: the guard's earlier blocks go, then each declared location gets, right after its
// opening line, its deny block above its allow block (a blacklisted address is refused even
// where an allowed range covers it) above its rate-limit block; the rate-limit dictionary is
// declared when a rule needs it. Rules of an undeclared location leave no trace. Refused when
// a value could not be written safely, or when a deny list would replace access rules a
// location inherits.
Result<std::string> rules_config_text(std::string_view current, const GuardConfig& rules,
                                      std::string_view config_path);

// The first location whose lists refuse the address after a change (a deny entry covers it,
// or its allow list holds no entry that does) and did not before.
std::optional<std::string> newly_refused_location(const GuardConfig& before,
                                                  const GuardConfig& after,
                                                  std::string_view address);

// Rate rules changed as the guard's add and remove do: one rate and burst per location, a
// "specific" rule adding its (canonical) address to the location's targets; a removal takes
// one target, or with any other scope or an empty target the location's whole limit.
void add_rate_rule(std::vector<RateRule>& rules, const std::string& location, std::uint32_t rate,
                   std::uint32_t burst, const std::string& scope, const std::string& target);
void remove_rate_rules(std::vector<RateRule>& rules, std::string_view location,
                       const std::optional<std::string>& ip_scope,
                       const std::optional<std::string>& target_ip);

} // namespace nginx_guard
