/*
 * Measures names in characters, not bytes: 200 Chinese characters pass, and 201 are refused with a
 * message that begins with the given label.
 */
#include "console/name_limits.h"

#include "analysis/unicode_text.h"

#include <string>

namespace webview {

std::optional<CommandResult> name_too_long(std::string_view name, std::string_view what) {
    if (unicode_text::char_count(name) <= max_name_chars) {
        return std::nullopt;
    }
    return CommandResult::failure(std::string(what) + "不能超过" + std::to_string(max_name_chars) +
                                  "个字符");
}

} // namespace webview
