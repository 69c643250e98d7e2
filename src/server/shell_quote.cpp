/*
 * Wraps text in single quotes: it's becomes 'it'\''s', and empty text becomes '', still one word.
 */
#include "server/shell_quote.h"

namespace shell {

std::string quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace shell
