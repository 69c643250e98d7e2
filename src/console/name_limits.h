#pragma once

#include "core/command_result.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace webview {

// Names the user types (task names, keywords, data-source names, article titles) stay short
// enough for lists and tables to show; the pages hold the same limit.
inline constexpr std::size_t max_name_chars = 200;

// "{what}不能超过200个字符" when `name` has more characters than that, else nothing.
std::optional<CommandResult> name_too_long(std::string_view name, std::string_view what);

} // namespace webview
