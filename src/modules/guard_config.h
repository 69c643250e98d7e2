#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of the guard's blacklist or whitelist.
struct IpRule {
    std::string ip;
    std::string note;
    std::string location;

    friend bool operator==(const IpRule&, const IpRule&) = default;
};

// One rate limit.
struct RateRule {
    std::string path;
    uint32_t rate = 0;
    uint32_t burst = 0;
    std::string ip_scope; // "per_ip", "specific", ...
    std::string target_ip;

    friend bool operator==(const RateRule&, const RateRule&) = default;
};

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
