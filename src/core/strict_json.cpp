/*
 * Turns JSON text into a value tree while noting the keys that an object repeats, and decodes tree
 * values into C++ types with errors that name what was found and what was expected. parse and
 * parse_value_or_fault both go through build, which runs the library's event parser with a
 * TreeBuilder; parse keeps the record of repeated keys in the Document for repeats_key, the other
 * drops it. The decode_into overloads check a value's kind, and its range where needed, before
 * they store it. write and to_ordered serve the way back to text.
 */
#include "core/strict_json.h"

#include <fmt/format.h>
#include <limits>

namespace strict_json {
namespace {

// Builds the value of a text event by event, remembering keys that an object repeats (the
// later value wins in the tree). Iterative, so deep nesting cannot exhaust the stack.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    TreeBuilder(Json& root,
                std::unordered_map<const Json::object_t*, std::vector<std::string>>& repeated_keys,
                std::vector<Json>& replaced_values)
        : root_(root), repeated_keys_(repeated_keys), replaced_values_(replaced_values) {}

    // An event method that returns false stops the parse. put never returns null, so these scalar
    // events let it go on.
    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
    bool string(string_t& value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Looks the key up in the object built so far: in {"a":1,"a":2} the second "a" is found and
    // noted under the address of the object's storage. Moving a Json hands that storage over at
    // the same address, so the entries still match after the tree is moved.
    bool key(string_t& key) {
        Json& object = *open_containers_.back();
        if (object.contains(key)) {
            repeated_keys_[object.get_ptr<Json::object_t*>()].push_back(key);
        }
        pending_key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t bytes_read, const std::string&,
                     const nlohmann::detail::exception& error) {
        error_ = error.what();
        bytes_read_ = bytes_read;
        return false;
    }

    const std::string& error() const { return error_; }
    std::optional<std::size_t> bytes_read() const { return bytes_read_; }

private:
    // Puts a value where the parser stands: at the root, at the end of the open array, or under
    // the pending key of the open object. The returned address is what `open` stacks to fill the
    // container.
    Json* put(Json value) {
        if (open_containers_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_containers_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[pending_key_];
        // A replaced object or array is kept alive. If it were freed, a later object could get the
        // same address and inherit the repeated keys noted for the old one.
        if (slot.is_structured()) {
            replaced_values_.push_back(std::move(slot));
        }
        slot = std::move(value);
        return &slot;
    }

    bool open(Json container) {
        // Refuses a container when max_depth of them are already open. No byte offset is set, so
        // the fault from build carries none.
        if (open_containers_.size() >= max_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        open_containers_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        open_containers_.pop_back();
        return true;
    }

    Json& root_;
    std::unordered_map<const Json::object_t*, std::vector<std::string>>& repeated_keys_;
    std::vector<Json>& replaced_values_;
    // Containers being filled; a parent is never touched while its child is open, so the
    // pointers stay valid.
    std::vector<Json*> open_containers_;
    // One key serves every depth: put uses it as soon as the value starts, before a nested object
    // can overwrite it.
    std::string pending_key_;
    std::string error_;
    std::optional<std::size_t> bytes_read_;
};

// The reader's message without the library's "[json.exception.parse_error.101] " tag.
std::string reader_message(std::string message) {
    // Messages set by this code, such as the depth limit's, have no tag and pass unchanged.
    if (message.starts_with("[json.exception.")) {
        if (const size_t end = message.find("] "); end != std::string::npos) {
            message.erase(0, end + 2);
        }
    }
    return message;
}

// Builds the value of a whole text into `root`.
std::expected<void, ValueFault>
build(std::string_view text, Json& root,
      std::unordered_map<const Json::object_t*, std::vector<std::string>>& repeated_keys,
      std::vector<Json>& replaced_values) {
    TreeBuilder builder(root, repeated_keys, replaced_values);
    bool parsed = false;
    try {
        // The final `true` makes the parser refuse further text after the value, so "1 2" fails. A
        // failure can leave `root` partly filled; the functions that call build then return the
        // fault and drop the tree.
        parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
    } catch (const std::exception& error) {
        return std::unexpected(ValueFault{AppError::json(reader_message(error.what())), {}});
    }
    if (!parsed) {
        return std::unexpected(
            ValueFault{AppError::json(reader_message(builder.error())), builder.bytes_read()});
    }
    return {};
}

// How a value that does not fit is described in an error.
std::string unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
        // dump adds the quotes and escapes. The replace handler puts a substitute character for
        // invalid UTF-8, where the default would throw while an error is being described.
        return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

} // namespace

// Finds the object by the address of its storage, so `object` must be a reference into this
// document's own tree; a copy of it has other storage and its repeats are not found.
bool Document::repeats_key(const Json& object, std::string_view key) const {
    if (!object.is_object()) {
        return false;
    }
    const auto found = repeated_keys_.find(object.get_ptr<const Json::object_t*>());
    if (found == repeated_keys_.end()) {
        return false;
    }
    for (const std::string& repeated : found->second) {
        if (repeated == key) {
            return true;
        }
    }
    return false;
}

Result<Document> parse(std::string_view text) {
    Document document;
    if (auto built =
            build(text, document.value_, document.repeated_keys_, document.replaced_values_);
        !built) {
        // The byte offset of the fault is dropped here; parse_value_or_fault keeps it.
        return fail(std::move(built.error().error));
    }
    return document;
}

Result<Json> parse_value(std::string_view text) {
    auto value = parse_value_or_fault(text);
    if (!value) {
        return fail(std::move(value.error().error));
    }
    return std::move(*value);
}

// Repeated keys are not reported to the caller: {"a":1,"a":2} simply yields 2 for "a".
std::expected<Json, ValueFault> parse_value_or_fault(std::string_view text) {
    Json value;
    std::unordered_map<const Json::object_t*, std::vector<std::string>> repeated_keys;
    std::vector<Json> replaced_values;
    if (auto built = build(text, value, repeated_keys, replaced_values); !built) {
        return std::unexpected(std::move(built.error()));
    }
    return value;
}

std::string write(const nlohmann::ordered_json& value) {
    // One compact line, with members in the order they were inserted. Invalid UTF-8 is replaced
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace detail {

// For a value of the wrong kind: the string "5" read as a u32 gives: invalid type: string "5",
// expected u32.
AppError invalid_type(const Json& value, std::string_view expected) {
    return AppError::json(
        fmt::format("invalid type: {}, expected {}", unexpected(value), expected));
}

// For a value of the right kind but out of range: -1 read as a u32 gives: invalid value: integer
// `-1`, expected u32.
AppError invalid_value(const Json& value, std::string_view expected) {
    return AppError::json(
        fmt::format("invalid value: {}, expected {}", unexpected(value), expected));
}

AppError missing_field(std::string_view key) {
    return AppError::json(fmt::format("missing field `{}`", key));
}

AppError duplicate_field(std::string_view key) {
    return AppError::json(fmt::format("duplicate field `{}`", key));
}

AppError too_few_elements(size_t given, std::string_view record, size_t needed) {
    return AppError::json(fmt::format("invalid length {}, expected struct {} with {} elements",
                                      given, record, needed));
}

AppError too_many_elements(size_t given) {
    return AppError::json(
        fmt::format("invalid length {}, expected fewer elements in array", given));
}

// As in the overloads below, `out` is written after the checks pass, so a failure leaves it as it
// was.
VoidResult decode_into(const Json& value, std::string& out, const Context&) {
    if (!value.is_string()) {
        return fail(invalid_type(value, "a string"));
    }
    out = value.get<std::string>();
    return {};
}

VoidResult decode_into(const Json& value, bool& out, const Context&) {
    if (!value.is_boolean()) {
        return fail(invalid_type(value, "a boolean"));
    }
    out = value.get<bool>();
    return {};
}

VoidResult decode_into(const Json& value, int64_t& out, const Context&) {
    // is_number_integer is true for unsigned values too, so the second test singles out the signed
    // ones, which fit as they are.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<Json::number_integer_t>();
        return {};
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<Json::number_unsigned_t>();
        // The parser stores non-negative integers as unsigned, so 9223372036854775808, one above
        // the largest int64_t, arrives here and is refused instead of wrapping to a negative
        // number.
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail(invalid_value(value, "i64"));
        }
        out = static_cast<int64_t>(number);
        return {};
    }
    return fail(invalid_type(value, "i64"));
}

VoidResult decode_into(const Json& value, uint32_t& out, const Context&) {
    // A floating point value is refused even when it is whole: 1.0 is an invalid type, while
    // 4294967296 is an integer and fails the range check below.
    if (!value.is_number_integer()) {
        return fail(invalid_type(value, "u32"));
    }
    // A value built in code holds small numbers as signed integers, a parsed one as unsigned.
    const bool fits =
        value.is_number_unsigned()
            ? value.get<Json::number_unsigned_t>() <= std::numeric_limits<uint32_t>::max()
            : value.get<Json::number_integer_t>() >= 0 &&
                  value.get<Json::number_integer_t>() <= std::numeric_limits<uint32_t>::max();
    if (!fits) {
        return fail(invalid_value(value, "u32"));
    }
    out = value.get<uint32_t>();
    return {};
}

VoidResult decode_into(const Json& value, double& out, const Context&) {
    // Integers are accepted as well, so 3 is read as 3.0.
    if (!value.is_number()) {
        return fail(invalid_type(value, "f64"));
    }
    out = value.get<double>();
    return {};
}

// Takes a value of any kind, null included, and copies the whole subtree.
VoidResult decode_into(const Json& value, Json& out, const Context&) {
    out = value;
    return {};
}

nlohmann::ordered_json to_ordered(const std::string& value) {
    return value;
}
// Text must come as std::string: a bare literal would convert to bool and pick this overload.
nlohmann::ordered_json to_ordered(bool value) {
    return value;
}
nlohmann::ordered_json to_ordered(int64_t value) {
    return value;
}
nlohmann::ordered_json to_ordered(uint32_t value) {
    return value;
}
nlohmann::ordered_json to_ordered(double value) {
    return value;
}

nlohmann::ordered_json to_ordered(const Json& value) {
    // Goes through text, so the members keep the order in which `value` dumps them. The replace
    // handler keeps invalid UTF-8 from throwing in dump and gives the parser valid text.
    return nlohmann::ordered_json::parse(
        value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace detail
} // namespace strict_json
