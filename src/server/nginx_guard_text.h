#pragma once

#include "core/error.h"
#include "storage/guard_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The in-memory halves of the nginx guard's operations (nginx_guard.h): each takes the
// configuration text as read and gives the text to install or what it lists. The remote
// operations are these plus the read, the apply and the script files.
namespace nginx_guard {

// ---- Value checks, before anything is read

// A location must hold no line break, ";", "{" or "}" (it is written into comment lines,
// and into a Lua string literal).
VoidResult check_location(std::string_view location);
VoidResult check_list_values(std::string_view ip, std::string_view location);
// Checks the values of a rate limit (rate and burst at least 1; a target is one address) and
// gives the target in canonical form, or an empty text when there is none.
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

Result<std::string> with_blacklist_ip(std::string_view text, std::string_view ip,
                                      std::string_view location);
std::string without_blacklist_ip(std::string_view text, std::string_view ip);
Result<std::string> with_whitelist_ip(std::string_view text, std::string_view ip,
                                      std::string_view location);
std::string without_whitelist_ip(std::string_view text, std::string_view ip);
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
// The script that the location's block names, when it has one in the rule folder.
std::optional<std::string> rate_limit_script_in(std::string_view text, std::string_view location,
                                                std::string_view config_path);
// The location's one rate-limit block, running the script; earlier blocks of it are cut.
Result<std::string> with_rate_limit_block(std::string_view text, std::string_view location,
                                          std::string_view script_path);
std::string without_rate_limit_block(std::string_view text, std::string_view location);

// A request-limit zone name of the location that no other location shares:
// limit_zone_name followed by "_" and the first 8 hex digits of SHA-256 of the location.
std::string unique_limit_zone_name(std::string_view location);

struct ScriptLimits {
    std::uint32_t rate = 10;
    std::uint32_t burst = 20;
};
// The "local rate =" and "local burst =" values of a script (10 and 20 when unreadable).
ScriptLimits script_limits(std::string_view script);
// The rules a script stands for: one per target for scope "specific", else one.
std::vector<RateRule> rules_of_script(std::string_view location, std::string_view script);

} // namespace nginx_guard
