#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The whole-number fields of the protection page (ports, rates, bursts, line counts), checked
// on the host as the page checks them: a whole number from 1 up to the field's limit.
namespace whole_number {

// A JSON integer, or a text of decimal digits (no sign, no blanks), from 1 to `max`.
std::optional<std::uint64_t> read(const nlohmann::json& value, std::uint64_t max);

// "{field}必须是 1 到 {max} 之间的整数: {value}"; a value that is not a text is written as JSON.
std::string refusal(std::string_view field, std::uint64_t max, const nlohmann::json& value);

} // namespace whole_number
