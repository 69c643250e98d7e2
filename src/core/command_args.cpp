/*
 * Looks up one key in a command's JSON arguments and returns it as a typed value. The typed
 * readers reach the data through value(), which turns a missing key or a non-object into a shared
 * null, so each needs only a type test before it converts.
 */
#include "core/command_args.h"

#include <limits>

namespace command_args {

const Json& value(const Json& args, std::string_view key) {
    // Static because a reference to it is returned: the null must outlive the call.
    static const Json null_value;
    if (!args.is_object()) {
        return null_value;
    }
    const auto found = args.find(key);
    return found == args.end() ? null_value : *found;
}

std::string text(const Json& args, std::string_view key) {
    const Json& found = value(args, key);
    return found.is_string() ? found.get<std::string>() : std::string();
}

std::optional<std::int64_t> integer(const Json& args, std::string_view key) {
    const Json& found = value(args, key);
    // The parser keeps non-negative integers as unsigned and negative ones as signed.
    if (found.is_number_unsigned()) {
        const auto number = found.get<Json::number_unsigned_t>();
        // 9223372036854775807 still passes; 9223372036854775808 would turn negative in the cast
        // below, so it counts as absent.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (found.is_number_integer()) {
        return found.get<Json::number_integer_t>();
    }
    return std::nullopt;
}

std::int64_t integer_or(const Json& args, std::string_view key, std::int64_t fallback) {
    return integer(args, key).value_or(fallback);
}

bool flag(const Json& args, std::string_view key) {
    const Json& found = value(args, key);
    return found.is_boolean() && found.get<bool>();
}

std::optional<double> number(const Json& args, std::string_view key) {
    const Json& found = value(args, key);
    if (!found.is_number()) {
        return std::nullopt;
    }
    return found.get<double>();
}

const Json* list(const Json& args, std::string_view key) {
    const Json& found = value(args, key);
    // Points into `args`, so it is usable only while `args` lives unchanged.
    return found.is_array() ? &found : nullptr;
}

} // namespace command_args
