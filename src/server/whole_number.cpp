/*
 * Reads a JSON value as a whole number within a field's limit and words the message for one that
 * fails.
 */
#include "server/whole_number.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace whole_number {

std::optional<std::uint64_t> read(const nlohmann::json& value, std::uint64_t max) {
    std::uint64_t number = 0;
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // int64_t maximum would be misread there.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        // A negative number becomes 0, which the range check below refuses.
        number = static_cast<std::uint64_t>(std::max<std::int64_t>(0, value.get<std::int64_t>()));
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        const char* end = text.data() + text.size();
        const auto parsed = std::from_chars(text.data(), end, number);
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (number < 1 || number > max) {
        return std::nullopt;
    }
    return number;
}

std::string refusal(std::string_view field, std::uint64_t max, const nlohmann::json& value) {
    return fmt::format("{}必须是 1 到 {} 之间的整数: {}", field, max,
                       value.is_string() ? value.get<std::string>() : value.dump());
}

} // namespace whole_number
