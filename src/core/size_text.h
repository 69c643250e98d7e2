#pragma once

#include <cstdint>
#include <string>

namespace app {

// A byte count for people: "512 B", "1.5 KB", "3.2 MB", "1.25 GB" (binary units).
std::string size_text(std::uint64_t bytes);

} // namespace app
