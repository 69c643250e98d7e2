/*
 * Converts parsed JSON to C++ values and back by recursion over types: containers and records call
 * decode_into again for what they hold, and to_ordered walks the same shapes for output. Records
 * are driven by the field tuple in RecordFields, whose order fixes both the positions of the array
 * form and the order of the written keys. The first error ends the descent and travels back up
 * unchanged. decode and decode_value differ in whether a Document comes along, which decides
 * whether repeated keys are looked for.
 */
#pragma once

// Template definitions of strict_json.h.

namespace strict_json::detail {

// Passed by reference through the whole descent, so that nested records get the same duplicate
// check as the outermost one.
struct Context {
    const Document* document = nullptr; // null for an already parsed value
};

// Error texts of the decoder (defined in strict_json.cpp).
AppError invalid_type(const Json& value, std::string_view expected);
AppError invalid_value(const Json& value, std::string_view expected);
AppError missing_field(std::string_view key);
AppError duplicate_field(std::string_view key);
AppError too_few_elements(size_t given, std::string_view record, size_t needed);
AppError too_many_elements(size_t given);

// Lets decode_object_field decide at compile time whether an absent key may stand for an empty
// optional.
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// The target is a non-const reference, so a scalar member needs exactly one of these types: an int
// member, for example, does not bind to int64_t&.
VoidResult decode_into(const Json& value, std::string& out, const Context& context);
VoidResult decode_into(const Json& value, bool& out, const Context& context);
VoidResult decode_into(const Json& value, int64_t& out, const Context& context);
VoidResult decode_into(const Json& value, uint32_t& out, const Context& context);
VoidResult decode_into(const Json& value, double& out, const Context& context);
VoidResult decode_into(const Json& value, Json& out, const Context& context);
template <typename T>
VoidResult decode_into(const Json& value, std::optional<T>& out, const Context& context);
template <typename T>
VoidResult decode_into(const Json& value, std::vector<T>& out, const Context& context);
template <DescribedRecord Record>
VoidResult decode_into(const Json& value, Record& out, const Context& context);

// Only null gives the empty optional. Any other value has to decode as T, and a failure there is
// reported rather than read as "absent".
template <typename T>
VoidResult decode_into(const Json& value, std::optional<T>& out, const Context& context) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // Decoded into a separate object so that out keeps its former value when the decoding fails.
    T inner{};
    if (auto decoded = decode_into(value, inner, context); !decoded) {
        return decoded;
    }
    out = std::move(inner);
    return {};
}

// After a failure out holds the elements that came before the bad one, so a caller must drop it,
// as decode does by returning the error alone.
template <typename T>
VoidResult decode_into(const Json& value, std::vector<T>& out, const Context& context) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    out.clear();
    out.reserve(value.size());
    for (const Json& element : value) {
        // A new item for each element: a defaulted field that one record leaves out must not
        // inherit the value of the record before it.
        T item{};
        if (auto decoded = decode_into(element, item, context); !decoded) {
            return decoded;
        }
        out.push_back(std::move(item));
    }
    return {};
}

// Settles an absent key in a fixed order: an optional member is emptied, a defaulted field keeps
// what out already holds, and anything else is an error. Keys of the object that match no field
// are not looked at, so they raise no error.
template <typename Record, typename Member>
VoidResult decode_object_field(const Json& object, Record& out, const Field<Record, Member>& field,
                               const Context& context) {
    // Has to come before the lookup, because find yields a single value and cannot show that its
    // key was repeated.
    if (context.document && context.document->repeats_key(object, field.key)) {
        return fail(duplicate_field(field.key));
    }
    const auto found = object.find(field.key);
    if (found == object.end()) {
        if constexpr (IsOptional<Member>::value) {
            (out.*field.member).reset();
            return {};
        }
        if (field.defaulted) {
            return {};
        }
        return fail(missing_field(field.key));
    }
    return decode_into(*found, out.*field.member, context);
}

// How many values the array form needs: all fields but the defaulted ones at its end.
template <typename Fields> constexpr size_t required_elements(const Fields& fields) {
    size_t needed = 0;
    size_t index = 0;
    std::apply(
        [&](const auto&... field) { ((++index, needed = field.defaulted ? needed : index), ...); },
        fields);
    return needed;
}

template <DescribedRecord Record>
VoidResult decode_into(const Json& value, Record& out, const Context& context) {
    using Description = RecordFields<Record>;
    constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(Description::fields)>>;
    VoidResult result;
    if (value.is_object()) {
        // The fold over && stops at the first field that fails, and result then holds that field's
        // error.
        std::apply(
            [&](const auto&... field) {
                ((result = decode_object_field(value, out, field, context)) && ...);
            },
            Description::fields);
        return result;
    }
    if (value.is_array()) {
        const size_t given = value.size();
        // An optional member that is not marked as defaulted still needs its place here, unlike in
        // the object form. The error is given field_count and not the minimum: with four fields
        // and the last defaulted, three values pass, while two are refused with 4 as the needed
        // number.
        if (given < required_elements(Description::fields)) {
            return fail(too_few_elements(given, Description::name, field_count));
        }
        if (given > field_count) {
            return fail(too_many_elements(given));
        }
        // Counts along with the fold. With three values for four fields, the last one sees index
        // 3, which is not below 3, so it counts as decoded and keeps its default. The length check
        // above ensures that this happens to defaulted fields only.
        size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                // Cast: a record of one field folds to a single, otherwise unused, value.
                static_cast<void>(
                    ((result = index < given ? decode_into(value[index], out.*field.member, context)
                                             : VoidResult{},
                      ++index, result.has_value()) &&
                     ...));
            },
            Description::fields);
        return result;
    }
    return fail(invalid_type(value, "struct " + std::string(Description::name)));
}

// Declared ahead of the templates because arguments such as bool or std::vector<std::string> do
// not bring this namespace into the lookup at instantiation; an overload declared later would not
// be found.
nlohmann::ordered_json to_ordered(const std::string& value);
nlohmann::ordered_json to_ordered(bool value);
nlohmann::ordered_json to_ordered(int64_t value);
nlohmann::ordered_json to_ordered(uint32_t value);
nlohmann::ordered_json to_ordered(double value);
nlohmann::ordered_json to_ordered(const Json& value);
template <typename T> nlohmann::ordered_json to_ordered(const std::optional<T>& value);
template <typename T> nlohmann::ordered_json to_ordered(const std::vector<T>& values);
template <DescribedRecord Record> nlohmann::ordered_json to_ordered(const Record& record);

// An empty optional is written as null, so its key is still present in the output of a record.
template <typename T> nlohmann::ordered_json to_ordered(const std::optional<T>& value) {
    return value ? to_ordered(*value) : nlohmann::ordered_json(nullptr);
}

template <typename T> nlohmann::ordered_json to_ordered(const std::vector<T>& values) {
    auto array = nlohmann::ordered_json::array();
    for (const T& value : values) {
        array.push_back(to_ordered(value));
    }
    return array;
}

// ordered_json keeps the order of insertion, so the keys come out in the order of the field tuple.
template <DescribedRecord Record> nlohmann::ordered_json to_ordered(const Record& record) {
    auto object = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... field) {
            ((object[std::string(field.key)] = to_ordered(record.*field.member)), ...);
        },
        RecordFields<Record>::fields);
    return object;
}

} // namespace strict_json::detail

namespace strict_json {

template <typename T> Result<T> decode(const Document& document) {
    T out{};
    if (auto decoded = detail::decode_into(document.value(), out, detail::Context{&document});
        !decoded) {
        return fail(decoded.error());
    }
    return out;
}

template <typename T> Result<T> decode(std::string_view text) {
    auto document = parse(text);
    if (!document) {
        return fail(document.error());
    }
    return decode<T>(*document);
}

// There is no document to ask about repeated keys, so the duplicate check is skipped at all
// depths.
template <typename T> Result<T> decode_value(const Json& value) {
    T out{};
    if (auto decoded = detail::decode_into(value, out, detail::Context{}); !decoded) {
        return fail(decoded.error());
    }
    return out;
}

template <DescribedRecord Record> nlohmann::ordered_json to_json(const Record& record) {
    return detail::to_ordered(record);
}

template <DescribedRecord Record>
nlohmann::ordered_json to_json_array(const std::vector<Record>& records) {
    return detail::to_ordered(records);
}

} // namespace strict_json
