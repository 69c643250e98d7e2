/*
 * Decodes an inspiration reply's content one element at a time, so that a malformed idea costs
 * only itself.
 */
#include "storage/api_records.h"

std::optional<std::vector<InspirationItem>> read_inspiration_items(const nlohmann::json& content) {
    if (!content.is_array()) {
        return std::nullopt;
    }
    std::vector<InspirationItem> items;
    for (const nlohmann::json& element : content) {
        if (auto item = strict_json::decode_value<InspirationItem>(element)) {
            items.push_back(std::move(*item));
        }
    }
    // Empty, not absent, when no element decoded.
    return items;
}
