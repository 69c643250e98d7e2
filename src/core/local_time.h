#pragma once

#include <string>

namespace local_time {

// The current local time in `format` (strftime's), e.g. "%Y%m%d_%H%M%S".
std::string now_text(const char* format);

} // namespace local_time
