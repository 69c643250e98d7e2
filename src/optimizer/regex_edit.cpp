/*
 * Rewrites text by running an RE2 pattern over it and asking a callback about each match, while
 * the stretches between replacements are copied straight from the input.
 */
#include "optimizer/regex_edit.h"

#include <vector>

namespace regex_edit {

std::string replace_each(const RE2& pattern, std::string_view text, const Replacer& replace) {
    const int group_count = pattern.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<size_t>(group_count));
    std::vector<std::string_view> groups(pieces.size());
    std::string out;
    out.reserve(text.size());
    // The input before kept_from is already in `out`. A declined match moves only search_from, so
    // its text goes out with the next append.
    size_t kept_from = 0;
    size_t search_from = 0;
    while (search_from <= text.size() &&
           pattern.Match(text, search_from, text.size(), RE2::UNANCHORED, pieces.data(),
                         group_count)) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            groups[i] = std::string_view(pieces[i].data(), pieces[i].size());
        }
        const std::string_view whole = groups[0];
        const auto start = static_cast<size_t>(whole.data() - text.data());
        const size_t end = start + whole.size();
        if (auto replacement = replace(Groups(groups))) {
            out.append(text.substr(kept_from, start - kept_from));
            out += *replacement;
            kept_from = end;
        }
        // An empty match steps one byte on, or it would be found forever; empty matches in "ab"
        // start at 0, 1 and 2.
        search_from = whole.empty() ? end + 1 : end;
    }
    out.append(text.substr(kept_from));
    return out;
}

std::string quote(std::string_view text) {
    return RE2::QuoteMeta(text);
}

} // namespace regex_edit
