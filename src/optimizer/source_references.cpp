#include "optimizer/source_references.h"

#include "core/file_bytes.h"
#include "core/site_walk.h"
#include "core/text_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

namespace source_references {
namespace {

bool is_unreserved(unsigned char byte) {
    return (byte < 0x80 && std::isalnum(byte) != 0) || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~';
}

// `name` with every byte but the unreserved ones as "%XX"; with `ascii_only`, bytes of other
// scripts stay raw (the form a page written by hand usually holds).
std::string percent_encoded(std::string_view name, bool lower_hex, bool ascii_only) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte) || (ascii_only && byte >= 0x80)) {
            out += c;
        } else {
            out += lower_hex ? fmt::format("%{:02x}", byte) : fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string amp_escaped(std::string_view name) {
    std::string out;
    for (const char c : name) {
        out += c == '&' ? std::string_view("&amp;") : std::string_view(&c, 1);
    }
    return out;
}

std::set<std::string> written_forms(const std::string& name) {
    return {name,
            percent_encoded(name, false, false),
            percent_encoded(name, true, false),
            percent_encoded(name, false, true),
            percent_encoded(name, true, true),
            amp_escaped(name)};
}

// A byte that may stand inside a file name: one found before a match makes the match the
// tail of a longer name. Bytes of other scripts count as name bytes too.
bool continues_a_name(unsigned char byte) {
    return is_unreserved(byte) || byte >= 0x80 || byte == '@' || byte == '+' || byte == '!' ||
           byte == '$';
}

bool starts_a_name(std::string_view text, std::size_t at) {
    if (at == 0 || !continues_a_name(static_cast<unsigned char>(text[at - 1]))) {
        return true;
    }
    // An encoded separator ("%2Fimg%2Fa.png" in an image service's query) ends a folder name.
    if (at >= 3 && text[at - 3] == '%') {
        const std::string code = text_checks::ascii_lower(text.substr(at - 2, 2));
        return code == "2f" || code == "5c";
    }
    return false;
}

// Every written form, grouped by the text after its last "." (which no encoding changes), so
// that one pass over a file per extension finds them all.
class Matcher {
public:
    explicit Matcher(const std::vector<std::string>& file_names) {
        for (std::size_t index = 0; index < file_names.size(); ++index) {
            for (const auto& form : written_forms(file_names[index])) {
                const std::size_t dot = form.rfind('.');
                Group& group = groups_[dot == std::string::npos ? form : form.substr(dot)];
                group.names.emplace(form, std::vector<std::size_t>{})
                    .first->second.push_back(index);
                group.lengths.insert(form.size());
            }
        }
    }

    // Calls `found(index, at)` for every name that `text` holds, with the match's position.
    template <typename Found> void find(std::string_view text, Found&& found) const {
        for (const auto& [ending, group] : groups_) {
            for (std::size_t at = text.find(ending); at != std::string_view::npos;
                 at = text.find(ending, at + 1)) {
                const std::size_t end = at + ending.size();
                for (const std::size_t length : group.lengths) {
                    if (length > end) {
                        break;
                    }
                    const std::size_t start = end - length;
                    auto name = group.names.find(text.substr(start, length));
                    if (name != group.names.end() && starts_a_name(text, start)) {
                        for (const std::size_t index : name->second) {
                            found(index, start);
                        }
                    }
                }
            }
        }
    }

private:
    struct Group {
        std::map<std::string, std::vector<std::size_t>, std::less<>> names;
        std::set<std::size_t> lengths;
    };
    std::map<std::string, Group, std::less<>> groups_;
};

enum class FileKind { style_sheet, page, other };

FileKind kind_of(const std::filesystem::path& file) {
    const std::string extension = text_checks::ascii_lower(site_walk::extension_of(file));
    if (extension == "css") {
        return FileKind::style_sheet;
    }
    if (extension == "html" || extension == "htm" || extension == "xhtml") {
        return FileKind::page;
    }
    return FileKind::other;
}

// Files whose kind says they are text; others are searched when their start holds no NUL.
bool is_text_kind(const std::filesystem::path& file) {
    static const std::set<std::string, std::less<>> text_kinds{
        "html", "htm", "xhtml", "css",  "js",          "mjs", "cjs", "json", "jsonld",
        "xml",  "svg", "rss",   "atom", "webmanifest", "txt", "md",  "map"};
    return text_kinds.contains(text_checks::ascii_lower(site_walk::extension_of(file)));
}

bool looks_like_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, 8192> head{};
    in.read(head.data(), head.size());
    if (in.bad()) {
        return true; // could be anything: search it, and fail there if it cannot be read
    }
    return std::find(head.begin(), head.begin() + in.gcount(), '\0') == head.begin() + in.gcount();
}

// True when the text at `at` of a page stands inside a <meta> tag of a share card (og:image,
// og:image:url, twitter:image and alike): what social sites fetch, not what the page shows.
bool in_share_tag(std::string_view page, std::size_t at) {
    const std::size_t open = page.rfind('<', at);
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = page.find('>', open);
    if (close < at) {
        return false; // the match lies after that tag, in the page's text
    }
    const std::string tag = text_checks::ascii_lower(page.substr(open, close - open));
    const bool is_meta = tag.starts_with("<meta") && tag.size() > 5 &&
                         std::isspace(static_cast<unsigned char>(tag[5]));
    return is_meta && (tag.contains("og:image") || tag.contains("twitter:image"));
}

void mark(Namers& namers, FileKind kind, bool share_tag) {
    switch (kind) {
    case FileKind::style_sheet:
        namers.style_sheets = true;
        break;
    case FileKind::page:
        (share_tag ? namers.share_tags : namers.pages) = true;
        break;
    case FileKind::other:
        namers.other_files = true;
        break;
    }
}

} // namespace

std::vector<Namers> find_namers(const std::vector<std::string>& file_names,
                                const std::vector<std::filesystem::path>& files) {
    std::vector<Namers> namers(file_names.size());
    if (file_names.empty()) {
        return namers;
    }
    const Matcher matcher(file_names);
    for (const auto& file : files) {
        if (!is_text_kind(file) && !looks_like_text(file)) {
            continue;
        }
        const FileKind kind = kind_of(file);
        auto text = file_bytes::read(file);
        if (!text) {
            for (Namers& each : namers) {
                mark(each, kind, false);
            }
            continue;
        }
        matcher.find(*text, [&](std::size_t index, std::size_t at) {
            mark(namers[index], kind, kind == FileKind::page && in_share_tag(*text, at));
        });
    }
    return namers;
}

} // namespace source_references
