/*
 * Formats the current local time through a 64-byte buffer; a result that does not fit comes back
 * empty.
 */
#include "core/local_time.h"

#include <ctime>

namespace local_time {

std::string now_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

} // namespace local_time
