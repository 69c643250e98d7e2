#pragma once

#include <string_view>

namespace page_language {

// Whether the visible text of a page's body (outside scripts, styles, templates, noscript
// blocks and comments) is mainly Chinese: its Han characters outweigh its other letters. A Han
// character weighs as much as a word of an alphabetic script (4 letters), so a Chinese
// sentence naming a few products stays Chinese; kana and Hangul weigh as much as a Han
// character, so Japanese and Korean pages do not count as Chinese. A page without letters is
// not Chinese.
bool is_mainly_chinese(std::string_view page);

} // namespace page_language
