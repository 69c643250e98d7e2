#pragma once

#include "storage/guard_records.h"

#include <string>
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

    friend bool operator==(const GuardConfig&, const GuardConfig&) = default;
};
