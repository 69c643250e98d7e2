#pragma once

#include "core/error.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Strict decoding of the program's JSON records, and writers that keep a record's field
// order. The rules, alike for every record:
//  - a record is a JSON object (keys of no field are ignored; a field's key given twice is an
//    error) or an array of its field values in field order (too few or too many is an error);
//  - an optional field is absent when its key is missing or its value is null; a required
//    field's missing key is an error naming it ("missing field `success`");
//  - types are exact: text only from a string, a switch only from true/false, an integer only
//    from a JSON integer that fits (no fraction, no exponent, no quoted number);
//  - decoded from text, the record is the whole text apart from surrounding white space.
// Errors are `AppError::Json`; a message that names a record says "struct Name", and for a
// short array "struct Name with N elements".
//
// A record takes part by specialising `strict_json::RecordFields`:
//
//     template <> struct strict_json::RecordFields<ApiWebResult> {
//         static constexpr std::string_view name = "ApiWebResult";
//         static constexpr auto fields = std::tuple{field("name", &ApiWebResult::name),
//                                                   field("url", &ApiWebResult::url)};
//     };
//
// Field types: std::string, bool, int64_t, uint32_t, double, nlohmann::json (any value),
// std::optional<T>, std::vector<T>, and other described records.
namespace strict_json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that parsing accepts.
inline constexpr std::size_t max_depth = 128;

// One field of a record: its JSON key and member. A `defaulted` field keeps the member's
// default when its key (or its place at the end of the array form) is missing.
template <typename Record, typename Member> struct Field {
    std::string_view key;
    Member Record::*member;
    bool defaulted = false;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member, false};
}

template <typename Record, typename Member>
constexpr Field<Record, Member> defaulted_field(std::string_view key, Member Record::*member) {
    return {key, member, true};
}

// Specialise with `name` and `fields` (a tuple of `field(...)`, in field order).
template <typename Record> struct RecordFields;

template <typename T>
concept DescribedRecord = requires {
    RecordFields<T>::name;
    RecordFields<T>::fields;
};

// A parsed text that still knows which keys were given twice in which object (a plain
// parsed value keeps only one of them).
class Document {
public:
    const Json& value() const { return value_; }
    // True when `key` occurs more than once in `object`, a value of this document.
    bool repeats_key(const Json& object, std::string_view key) const;

    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

private:
    friend Result<Document> parse(std::string_view text);
    Document() = default;

    Json value_;
    // Keyed by the address of an object's map, which moving the value does not change.
    std::unordered_map<const Json::object_t*, std::vector<std::string>> repeated_keys_;
    // Containers that a repeated key replaced, kept alive so that no later object of the
    // text can take over their address and with it their repeated keys.
    std::vector<Json> replaced_values_;
};

// Parses the whole text (surrounding white space allowed, anything else after the value is an
// error), keeping track of repeated keys. Nesting deeper than 128 levels is refused.
Result<Document> parse(std::string_view text);

// Any JSON value from outside (a peer's message, an AI answer), nested at most as deep as
// parse allows: deeper text is an error here instead of a stack overflow in the code that
// later copies, compares or writes the value.
Result<Json> parse_value(std::string_view text);

// Why a text is not a JSON value, and for a text that breaks the syntax, how many of its bytes
// had been read when the reader stopped: the fault lies in the last of them, and nothing after
// it was looked at. Nesting too deep names no byte.
struct ValueFault {
    AppError error;
    std::optional<std::size_t> bytes_read;
};

// parse_value, telling where the text broke.
std::expected<Json, ValueFault> parse_value_or_fault(std::string_view text);

// Decodes a record (or any supported field type) from text.
template <typename T> Result<T> decode(std::string_view text);

// Decodes from a parsed document (repeated field keys are refused).
template <typename T> Result<T> decode(const Document& document);

// Decodes from an already parsed value (which cannot tell repeated keys any more).
template <typename T> Result<T> decode_value(const Json& value);

// The record as a JSON object with its keys in field order (absent optional fields as null).
template <DescribedRecord Record> nlohmann::ordered_json to_json(const Record& record);

// A list of records as a JSON array of such objects.
template <DescribedRecord Record>
nlohmann::ordered_json to_json_array(const std::vector<Record>& records);

// Compact JSON text (no white space) of an ordered value; invalid UTF-8 becomes U+FFFD.
std::string write(const nlohmann::ordered_json& value);

// Compact JSON text of a record, keys in field order.
template <DescribedRecord Record> std::string write(const Record& record) {
    return write(to_json(record));
}

} // namespace strict_json

#include "core/strict_json_impl.h"
