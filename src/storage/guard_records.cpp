/*
 * Turns guard rules into compact JSON text or arrays through strict_json; its RecordFields pick
 * the keys, so IpRule's added_at is left out.
 */
#include "storage/guard_records.h"

std::string IpRule::serialize() const {
    return strict_json::write(*this);
}

nlohmann::ordered_json IpRule::to_json_values(const std::vector<IpRule>& rules) {
    return strict_json::to_json_array(rules);
}

std::string RateRule::serialize() const {
    return strict_json::write(*this);
}

nlohmann::ordered_json RateRule::to_json_values(const std::vector<RateRule>& rules) {
    return strict_json::to_json_array(rules);
}
