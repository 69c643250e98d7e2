#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace regex_edit {

// The groups of one match, group 0 (the whole match) first; a group that took no part is
// empty with a null data pointer.
using Groups = std::span<const std::string_view>;
using Replacer = std::function<std::optional<std::string>(Groups groups)>;

// `text` with every match of `pattern`, left to right and without overlap, replaced by what
// `replace` gives for it; std::nullopt keeps that match as it stands.
std::string replace_each(const RE2& pattern, std::string_view text, const Replacer& replace);

// `text` with every character that is special in RE2's syntax preceded by a backslash.
std::string quote(std::string_view text);

} // namespace regex_edit
