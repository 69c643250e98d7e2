/*
 * Turns JSON values and AppErrors into command results, with one template serving both the sorted
 * and the insertion-ordered JSON type.
 */
#include "core/command_result.h"

#include <fmt/format.h>
#include <ostream>

namespace {

template <typename Json> CommandResult serialise(const Json& value) {
    try {
        // An indent of -1 keeps the text on one line; `replace` substitutes invalid UTF-8, which
        // the default handler would answer with an exception.
        return CommandResult::success(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception& error) {
        return CommandResult::failure(fmt::format("序列化失败: {}", error.what()));
    }
}

} // namespace

CommandResult CommandResult::from_json(const nlohmann::json& value) {
    return serialise(value);
}

CommandResult CommandResult::from_json(const nlohmann::ordered_json& value) {
    return serialise(value);
}

CommandResult CommandResult::failure(std::string_view prefix, const AppError& error) {
    return failure(fmt::format("{}{}", prefix, error.to_string()));
}

std::ostream& operator<<(std::ostream& out, const CommandResult& result) {
    return out << (result.ok() ? "成功 " : "失败 ") << result.json_text();
}
