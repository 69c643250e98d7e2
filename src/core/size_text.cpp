/*
 * Formats a byte count with the largest binary unit that it reaches, comparing exact integers and
 * dividing as double.
 */
#include "core/size_text.h"

#include <fmt/format.h>

namespace app {

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const auto value = static_cast<double>(bytes);
    if (bytes < kib) {
        return fmt::format("{} B", bytes);
    }
    if (bytes < mib) {
        return fmt::format("{:.1f} KB", value / static_cast<double>(kib));
    }
    if (bytes < gib) {
        return fmt::format("{:.1f} MB", value / static_cast<double>(mib));
    }
    // No larger unit follows: 1342177280 bytes give "1.25 GB", 1024 times 1 GB gives "1024.00 GB".
    return fmt::format("{:.2f} GB", value / static_cast<double>(gib));
}

} // namespace app
