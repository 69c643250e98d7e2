#pragma once

#include "storage/guard_records.h"

#include <cstdint>
#include <optional>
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

    // The server and configuration a sync last read the rules from, with the requests its
    // access log showed refused that day. Only the proxy rules keep it: their apply rebuilds
    // the guard's blocks of that configuration alone, since rules never read from it would
    // wipe what it holds. Not part of the JSON form.
    struct Source {
        std::string host;
        std::uint16_t port = 0;
        std::string config_path;
        std::int32_t block_count_today = 0;

        friend bool operator==(const Source&, const Source&) = default;
    };
    std::optional<Source> synced_from;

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
