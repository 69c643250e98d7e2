#pragma once

#include "core/error.h"

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

// The outcome of one web-console command: success with the reply already serialised as
// compact JSON text (the empty reply is "{}"), or failure with a message for the page.
// Handlers return it and never throw.
class CommandResult {
public:
    // Success with JSON text that the caller has already serialised.
    static CommandResult success(std::string json_text) {
        return CommandResult(true, std::move(json_text));
    }
    // The reply of a command that has nothing to return: "{}".
    static CommandResult empty() { return success("{}"); }
    static CommandResult failure(std::string message) {
        return CommandResult(false, std::move(message));
    }

    // Success with a value serialised compactly. Plain `nlohmann::json` objects write their
    // keys in ascending byte order (replies assembled key by key); `ordered_json` keeps the
    // order of insertion (records in field order). Text that is not UTF-8 becomes U+FFFD; a
    // value that cannot be written fails with "序列化失败: {}".
    static CommandResult from_json(const nlohmann::json& value);
    static CommandResult from_json(const nlohmann::ordered_json& value);

    // A database or other step that failed: "<prefix><error display>", where the prefix is the
    // command's own ("获取任务列表失败: ").
    static CommandResult failure(std::string_view prefix, const AppError& error);

    bool ok() const { return ok_; }
    // The JSON text of a success.
    const std::string& json_text() const { return text_; }
    // The message of a failure.
    const std::string& message() const { return text_; }

    friend bool operator==(const CommandResult&, const CommandResult&) = default;

private:
    CommandResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}

    bool ok_;
    std::string text_;
};

// "成功 {...}" / "失败 message": readable in test failures.
std::ostream& operator<<(std::ostream& out, const CommandResult& result);
