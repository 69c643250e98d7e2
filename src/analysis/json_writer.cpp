/*
 * Appends JSON to one string, with a stack holding one flag for each open container to decide
 * where commas go. Values, nulls and container starts first pass through before_value, which also
 * uses up the mark that key leaves. The caller must pair each begin with its end and follow each
 * key with exactly one value.
 */
#include "analysis/json_writer.h"

#include <charconv>

#include <nlohmann/json.hpp>

// The value after a key needs no comma, because the key already wrote it: in {"a":1,"b":2} it
// comes from key("b"). At top level the stack is empty and nothing is written.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) {
            out_ += ',';
        }
        has_items_.back() = true;
    }
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
}

void JsonWriter::end_object() {
    out_ += '}';
    has_items_.pop_back();
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void JsonWriter::end_array() {
    out_ += ']';
    has_items_.pop_back();
}

void JsonWriter::key(std::string_view name) {
    // The name counts as the item and gets its comma and escapes here; the mark is set afterwards,
    // or this call would use it up.
    value(name);
    out_ += ':';
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    constexpr char hex_digits[] = "0123456789abcdef";
    out_ += '"';
    for (const char character : text) {
        switch (character) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            // Where char is signed, UTF-8 bytes from 0x80 up are negative; the cast keeps them out
            // of this branch.
            if (static_cast<unsigned char>(character) < 0x20) {
                out_ += "\\u00";
                out_ += hex_digits[character >> 4];
                out_ += hex_digits[character & 0xF];
            } else {
                out_ += character;
            }
        }
    }
    out_ += '"';
}

void JsonWriter::value(double number) {
    before_value();
    // The library's own shortest round-trip form, with ".0" on whole numbers.
    out_ += nlohmann::json(number).dump();
}

void JsonWriter::value(std::int64_t number) {
    before_value();
    // The longest number, the smallest int64, takes 20 characters, so the conversion always fits.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void JsonWriter::value(std::uint64_t number) {
    before_value();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}
