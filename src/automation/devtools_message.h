#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Typed reads of what arrives over the DevTools protocol. Any local process on the debug port
// can answer in the browser's place, so every field is checked for its JSON type before it is
// used: a field that is missing or of another type reads as absent, never as an exception.
namespace devtools::fields {

using Json = nlohmann::json;

// The member `key` of `value` when `value` is an object that has it.
const Json* member(const Json& value, std::string_view key);
// The member when it is an object.
const Json* object(const Json& value, std::string_view key);
std::optional<std::string> text(const Json& value, std::string_view key);
std::optional<std::int64_t> integer(const Json& value, std::string_view key);
std::optional<bool> boolean(const Json& value, std::string_view key);

// The integer "id" at the top of a message text that could not be kept as a value (too deep
// or not JSON to its end), found without building anything, so that its call can fail at
// once instead of waiting out its time limit.
std::optional<std::int64_t> top_level_id(std::string_view text);

} // namespace devtools::fields

namespace devtools {

// What one message from the browser is to the connection: the reply to a call (or why it
// cannot be read), an event of a session ("" for the browser's own), or nothing usable.
struct IncomingReply {
    std::int64_t id;
    std::expected<nlohmann::json, std::string> message;
};
struct IncomingEvent {
    std::string session_id;
    nlohmann::json message;
};
struct DroppedMessage {
    std::string reason;
};
using Incoming = std::variant<IncomingReply, IncomingEvent, DroppedMessage>;

// Reads a message text, nesting limited as strict_json's; never throws.
Incoming read_message(std::string_view text);

// The result object of a reply, or the browser's error text. An error member that is not
// the protocol's object still fails the call, with its text where it is one.
std::expected<nlohmann::json, std::string> reply_result(nlohmann::json reply,
                                                        std::string_view method);

} // namespace devtools
