#include "automation/devtools_message.h"

#include "core/strict_json.h"

#include <limits>

namespace devtools::fields {
namespace {

// Reads a text event by event, keeping only the integer value of a top-level "id".
class TopLevelId {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t value) {
        if (id_key_) {
            id_ = value;
        }
        return scalar();
    }
    bool number_unsigned(number_unsigned_t value) {
        if (id_key_ &&
            value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            id_ = static_cast<std::int64_t>(value);
        }
        return scalar();
    }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool string(string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& key) {
        id_key_ = depth_ == 1 && key == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::optional<std::int64_t> id() const { return id_; }

private:
    bool scalar() {
        id_key_ = false;
        return true;
    }
    bool open() {
        ++depth_;
        return scalar();
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool id_key_ = false;
    std::optional<std::int64_t> id_;
};

} // namespace

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const Json* object(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found != nullptr && found->is_object() ? found : nullptr;
}

std::optional<std::string> text(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned() &&
        found->get<Json::number_unsigned_t>() >
            static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

std::optional<bool> boolean(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

std::optional<std::int64_t> top_level_id(std::string_view text) {
    TopLevelId reader;
    try {
        (void)Json::sax_parse(text, &reader, Json::input_format_t::json, false);
    } catch (const Json::exception&) {
        // what was read before stays
    }
    return reader.id();
}

} // namespace devtools::fields

namespace devtools {

Incoming read_message(std::string_view text) {
    auto parsed = strict_json::parse_value(text);
    if (!parsed || !parsed->is_object()) {
        const std::string reason =
            parsed ? std::string("不是 JSON 对象") : "无法读取 (" + parsed.error().message() + ")";
        if (const auto id = fields::top_level_id(text)) {
            return IncomingReply{*id, std::unexpected("浏览器的回复" + reason)};
        }
        return DroppedMessage{reason};
    }
    nlohmann::json& message = *parsed;
    if (fields::member(message, "id") != nullptr) {
        const auto id = fields::integer(message, "id");
        if (!id) {
            return DroppedMessage{"id 不是整数"};
        }
        return IncomingReply{*id, std::move(message)};
    }
    const auto method = fields::text(message, "method");
    if (!method) {
        return DroppedMessage{"既无整数 id 也无字符串 method"};
    }
    std::string session_id;
    if (const nlohmann::json* session = fields::member(message, "sessionId")) {
        if (!session->is_string()) {
            return DroppedMessage{"sessionId 不是字符串"};
        }
        session_id = session->get<std::string>();
    }
    return IncomingEvent{std::move(session_id), std::move(message)};
}

std::expected<nlohmann::json, std::string> reply_result(nlohmann::json reply,
                                                        std::string_view method) {
    if (const nlohmann::json* failure = fields::member(reply, "error")) {
        std::string text =
            fields::text(*failure, "message")
                .value_or(failure->is_string() ? failure->get<std::string>() : "未知错误");
        if (const auto data = fields::text(*failure, "data")) {
            text += ": " + *data;
        }
        return std::unexpected(text);
    }
    if (fields::member(reply, "result") == nullptr) {
        return nlohmann::json::object();
    }
    nlohmann::json& result = reply["result"];
    if (!result.is_object()) {
        return std::unexpected(std::string(method) + " 的回复格式不对: result 不是对象");
    }
    return std::move(result);
}

} // namespace devtools
