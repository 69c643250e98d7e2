/*
 * Writes a rule set as one compact JSON object by joining its members as text, with
 * strict_json::write quoting the keys, strings and lists. The full object uses the same two list
 * functions that callers can use alone, so a list reads the same in both.
 */
#include "server/guard_config.h"

namespace {

std::string key_text(std::string_view key) {
    return strict_json::write(nlohmann::ordered_json(std::string(key))) + ":";
}

} // namespace

std::string GuardConfig::serialize_ip_list_entry(std::string_view key,
                                                 const std::vector<IpRule>& rules) {
    return key_text(key) + strict_json::write(IpRule::to_json_values(rules));
}

std::string GuardConfig::serialize_rate_rules_entry(std::string_view key,
                                                    const std::vector<RateRule>& rules) {
    return key_text(key) + strict_json::write(RateRule::to_json_values(rules));
}

std::string GuardConfig::serialize() const {
    std::string out = "{";
    out += key_text("locations") + strict_json::write(nlohmann::ordered_json(locations));
    // Members after the first bring their own leading comma; their order here is the key order of
    // the result.
    out += "," + key_text("selected_location") +
           strict_json::write(nlohmann::ordered_json(selected_location));
    out += "," + serialize_ip_list_entry("blacklist", blacklist);
    out += "," + serialize_ip_list_entry("whitelist", whitelist);
    out += "," + serialize_rate_rules_entry("rate_rules", rate_rules);
    out += "," + key_text("enabled") + (enabled ? "true" : "false");
    out += "}";
    return out;
}
