#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading a command's arguments, the same for every web-console command. A value is
// args[key]; a missing key, or args that are not a JSON object, read as null. Wrong types
// never fail by themselves: they read as "" or as absent, and the command decides what an
// empty or absent value means.
namespace command_args {

using Json = nlohmann::json;

// args[key], or null.
const Json& value(const Json& args, std::string_view key);

// The string itself; anything else (numbers, booleans, null) is "". Nothing is trimmed.
std::string text(const Json& args, std::string_view key);

// A JSON integer that fits a signed 64-bit integer. A fraction (12.0 too), a numeric string,
// null, or an integer above 2^63 - 1 is absent.
std::optional<std::int64_t> integer(const Json& args, std::string_view key);

// The integer, or `fallback` when absent.
std::int64_t integer_or(const Json& args, std::string_view key, std::int64_t fallback = 0);

// True only for JSON true.
bool flag(const Json& args, std::string_view key);

// Any JSON number as a 64-bit float.
std::optional<double> number(const Json& args, std::string_view key);

// The array, or null when the value is not a JSON array.
const Json* list(const Json& args, std::string_view key);

} // namespace command_args
