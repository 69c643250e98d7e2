#pragma once

#include "storage/guard_records.h"

#include <string>
#include <string_view>
#include <vector>

// The protection rules kept in memory (never stored): the program holds two, the server
// rules and the proxy rules, both starting empty and enabled.
struct GuardConfig {
    std::vector<std::string> locations;
    std::string selected_location;
    std::vector<IpRule> blacklist;
    std::vector<IpRule> whitelist;
    std::vector<RateRule> rate_rules;
    bool enabled = true;

    // Compact JSON, keys in field order: {"locations":[…],"selected_location":…,
    // "blacklist":[…],"whitelist":[…],"rate_rules":[…],"enabled":…}.
    std::string serialize() const;
    // One list member of that object: "key":[…] with each record's keys in field order.
    static std::string serialize_ip_list_entry(std::string_view key,
                                               const std::vector<IpRule>& rules);
    static std::string serialize_rate_rules_entry(std::string_view key,
                                                  const std::vector<RateRule>& rules);

    friend bool operator==(const GuardConfig&, const GuardConfig&) = default;
};
