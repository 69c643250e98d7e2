#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes JSON text straight into a string, the way nlohmann::json's compact dump() writes it
// (same escapes, same number forms). For large replies that would otherwise be built as a
// tree of nodes first. The caller writes keys in the order they shall appear.
class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(double number);
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(bool flag);
    void null();

    // A key and its value.
    template <typename Value> void field(std::string_view name, const Value& content) {
        key(name);
        value(content);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    std::vector<bool> has_items_; // per open container
    bool after_key_ = false;
};
