#pragma once

#include "core/strict_json.h"

#include <cstdint>
#include <string>
#include <vector>

// The nginx guard's rule records. Written compactly with their keys in field order; read back
// by the strict rules of strict_json.h.

// One entry of the blacklist or whitelist.
struct IpRule {
    std::string ip;
    std::string note;
    std::string location;
    // When a blacklist entry was added ("YYYY-MM-DD HH:MM", local time), as its comment in the
    // configuration keeps it; empty when unknown. Not part of the record's JSON form: the page's
    // blacklist replies carry it as "added_at".
    std::string added_at{};

    // {"ip":…,"note":…,"location":…}
    std::string serialize() const;
    // A JSON array of such objects, for a reply or a configuration being built.
    static nlohmann::ordered_json to_json_values(const std::vector<IpRule>& rules);
    friend bool operator==(const IpRule&, const IpRule&) = default;
};

// One rate limit; rate and burst are written as bare JSON numbers.
struct RateRule {
    std::string path;
    uint32_t rate = 0;
    uint32_t burst = 0;
    std::string ip_scope; // "per_ip", "specific", …
    std::string target_ip;

    // {"path":…,"rate":…,"burst":…,"ip_scope":…,"target_ip":…}
    std::string serialize() const;
    static nlohmann::ordered_json to_json_values(const std::vector<RateRule>& rules);
    friend bool operator==(const RateRule&, const RateRule&) = default;
};

namespace strict_json {

template <> struct RecordFields<IpRule> {
    static constexpr std::string_view name = "IpRule";
    static constexpr auto fields =
        std::tuple{field("ip", &IpRule::ip), field("note", &IpRule::note),
                   field("location", &IpRule::location)};
};

template <> struct RecordFields<RateRule> {
    static constexpr std::string_view name = "RateRule";
    static constexpr auto fields =
        std::tuple{field("path", &RateRule::path), field("rate", &RateRule::rate),
                   field("burst", &RateRule::burst), field("ip_scope", &RateRule::ip_scope),
                   field("target_ip", &RateRule::target_ip)};
};

} // namespace strict_json
