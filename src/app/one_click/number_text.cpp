#include "app/one_click/number_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace app {

namespace {

template <typename Float> std::string shortest_fixed(Float value) {
    // Large enough for the longest fixed form of a double (about 330 digits).
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    if (error != std::errc{}) {
        return {};
    }
    return std::string(buffer.data(), end);
}

} // namespace

std::string number_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    if (value == 0) {
        return "0"; // also for -0, as the UI's own number texts do
    }
    if (std::fabs(value) < 16777216.0) {
        return shortest_fixed(static_cast<float>(value));
    }
    return shortest_fixed(value);
}

} // namespace app
