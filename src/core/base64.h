#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// Standard alphabet with "=" padding.
std::string encode(std::string_view bytes);

// Accepts only the canonical padded form: a length that is a multiple of four, the standard
// alphabet, "=" only at the end, and zero bits in the unused tail. Anything else gives none.
std::optional<std::string> decode(std::string_view text);

} // namespace base64
