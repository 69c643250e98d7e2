/*
 * Reads the guard's access and rate rules out of nginx configuration text and writes them back,
 * working on strings alone and opening no file. Reading splits the text into lines and pairs start
 * and end marker comments through find_blocks. Writing, in rules_config_text, checks the rules,
 * strips the guard's blocks and inserts fresh ones built from the rule set. The word reader in
 * outline supplies the block nesting that line matching cannot see. Markers and generated Lua
 * lines form a format shared by writers and readers here, so both sides have to change together.
 */
#include "server/nginx_guard_text.h"

#include "core/sha256.h"
#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/nginx_guard.h"
#include "server/whole_number.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <map>

namespace nginx_guard {
namespace {

using text_checks::trimmed;

// Indentation of generated lines inside a location. The readers trim each line before they compare
// it, so the width has no meaning to them.
constexpr std::string_view kIndent = "        ";
// The trailing space is part of the prefix. An end marker begins "# === end", so it does not match
// this prefix and cannot be taken for the start of another block.
constexpr std::string_view kStartPrefix = "# === corvane ";
constexpr std::string_view kEndPrefix = "# === end corvane ";

// ---- Lines

std::vector<std::string> split_lines(std::string_view text) {
    // A final line feed adds no empty last line: "a\n" and "a" both give one line, "a\n\nb" gives
    // three, and empty text gives none.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // One carriage return is dropped per line, so the functions that join the lines again turn
        // CRLF endings into plain line feeds.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        // For a last line without a line feed this steps past the end of the text, which ends the
        // loop.
        start = end + 1;
    }
    return lines;
}

// Every line followed by a line feed: the form of every insert and cut.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// ---- Marked blocks

// One block of the guard's: its start and end marker lines.
struct MarkedBlock {
    // Both positions are indexes into the line vector that was searched; they lose their meaning
    // once lines are inserted or cut.
    size_t start = 0;
    size_t end = 0; // the end marker's line; meaningful when complete
    // What follows the kind in the start marker, trimmed. For "limit_req" blocks this holds more
    // than the location. Empty when the marker names nothing, and the readers of lists and scripts
    // then skip the block.
    std::string location;
    // False when the end marker is missing; `end` then equals `start`, and without_blocks leaves
    // the lines where they are.
    bool complete = false;
};

// For kind "deny" and location "/api" this gives "# === corvane deny /api", which marker_location
// takes apart again.
std::string start_marker(std::string_view kind, std::string_view location) {
    return fmt::format("{}{} {}", kStartPrefix, kind, location);
}

// Must give exactly the line that block_end compares with: "# === end corvane rl /api" for a rate
// limit on "/api", "# === end corvane deny" for its deny list.
std::string end_marker(std::string_view kind, std::string_view location) {
    // Rate-limit blocks repeat their location at the end, the access lists do not.
    return kind == "rl" ? fmt::format("{}rl {}", kEndPrefix, location)
                        : fmt::format("{}{}", kEndPrefix, kind);
}

// The location of a start marker line (trimmed) of that kind.
std::optional<std::string> marker_location(std::string_view line, std::string_view kind) {
    if (!line.starts_with(kStartPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(kStartPrefix.size());
    if (!rest.starts_with(kind)) {
        return std::nullopt;
    }
    rest.remove_prefix(kind.size());
    // The kind has to end here, at a blank or at the end of the line. Otherwise a search for
    // "limit_req" would also take a "limit_req_zone" marker, with "_zone" as part of its location.
    if (!rest.empty() && !is_blank(rest.front())) {
        return std::nullopt;
    }
    return trimmed(rest);
}

// Where the block that starts at `start` ends: the first line equal to `end`, unless another
// start marker comes first (the blocks never nest, so the end marker is missing).
std::optional<size_t> block_end(const std::vector<std::string>& lines, size_t start,
                                std::string_view end) {
    for (size_t i = start + 1; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (line == end) {
            return i;
        }
        if (line.starts_with(kStartPrefix)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Blocks come back in line order and do not overlap, which without_blocks relies on. Incomplete
// ones are included, so that check_blocks_complete can report them.
std::vector<MarkedBlock> find_blocks(const std::vector<std::string>& lines, std::string_view kind) {
    std::vector<MarkedBlock> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto location = marker_location(trimmed(lines[i]), kind);
        if (!location) {
            continue;
        }
        // Starts as an incomplete block of one line, and is filled in when the end marker turns
        // up.
        MarkedBlock block{i, i, *location, false};
        if (auto end = block_end(lines, i, end_marker(kind, *location))) {
            block.end = *end;
            block.complete = true;
            // The search goes on after the end marker. An incomplete block does not move `i`, so a
            // start marker that follows it is still found as a block of its own.
            i = *end;
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The lines without those of the blocks that `cut` picks.
template <typename Pick>
std::vector<std::string> without_blocks(const std::vector<std::string>& lines,
                                        const std::vector<MarkedBlock>& blocks, Pick cut) {
    std::vector<std::string> kept;
    size_t next = 0;
    for (const MarkedBlock& block : blocks) {
        // A skipped block leaves `next` alone, so its lines are copied along with the stretch
        // before the next cut or with the tail.
        if (!block.complete || !cut(block)) {
            continue;
        }
        kept.insert(kept.end(), lines.begin() + next, lines.begin() + block.start);
        next = block.end + 1;
    }
    kept.insert(kept.end(), lines.begin() + next, lines.end());
    return kept;
}

// ---- Access-list entries

struct ListKind {
    std::string_view kind; // marker kind
    std::string_view verb; // of an entry line
    // Whether entry lines carry a note and a time in their comment. When false, entries_in leaves
    // both fields of the rule empty.
    bool with_notes;
};
// The two differ in more than the verb: group_text writes comments on deny lines only, so nothing
// is read from those of allow lines.
constexpr ListKind kDeny{"deny", "deny", true};
constexpr ListKind kAllow{"allow", "allow", false};

// The address of an entry line (trimmed) of the kind's blocks.
std::optional<std::string> entry_address(std::string_view line, const ListKind& list) {
    // The size test comes before the index, so a line that is just the verb is not read past its
    // end. The verb must be followed by a space.
    if (!line.starts_with(list.verb) || line.size() <= list.verb.size() ||
        line[list.verb.size()] != ' ') {
        return std::nullopt;
    }
    // The catch-all that closes an allow list is part of the block's form and not a rule; returned
    // as an entry, it would be taken for an address.
    if (text_checks::contains(line, "deny all") || text_checks::contains(line, "allow all")) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(list.verb.size() + 1);
    rest = rest.substr(0, rest.find(';'));
    std::string address = trimmed(rest);
    if (address.empty()) {
        return std::nullopt;
    }
    return address;
}

std::string entry_note(std::string_view line) {
    const size_t first = line.find('#');
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view note = line.substr(first + 1);
    return trimmed(note.substr(0, note.find('#')));
}

// The time of addition that a deny line's comment ends with ("deny 1.2.3.4;  # note #
// 2024-05-01 10:00"); empty when its last comment part is no such time.
std::string entry_added_at(std::string_view line) {
    const size_t first = line.find('#');
    const size_t last = line.rfind('#');
    // A single "#" means the comment has one part, and that part is the note. Without this test a
    // note shaped like a time would be returned as the time as well.
    if (first == std::string_view::npos || last == first) {
        return {};
    }
    std::string time = trimmed(line.substr(last + 1));
    constexpr std::string_view shape = "0000-00-00 00:00";
    // In the shape a "0" stands for some digit and every other character for itself. The sizes are
    // compared first because std::equal walks the shape for as long as `time` lasts.
    const bool fits = time.size() == shape.size() &&
                      std::equal(time.begin(), time.end(), shape.begin(), [](char c, char s) {
                          return s == '0' ? c >= '0' && c <= '9' : c == s;
                      });
    return fits ? time : std::string();
}

// The location of a rule comes from the block's marker, not from the location directive around it.
// Incomplete blocks yield nothing, since where their entries stop is unknown, and an address
// listed twice is returned twice.
std::vector<IpRule> entries_in(std::string_view text, const ListKind& list) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<IpRule> entries;
    for (const MarkedBlock& block : find_blocks(lines, list.kind)) {
        if (!block.complete || block.location.empty()) {
            continue;
        }
        for (size_t i = block.start + 1; i < block.end; ++i) {
            const std::string line = trimmed(lines[i]);
            if (auto address = entry_address(line, list)) {
                entries.push_back({*address, list.with_notes ? entry_note(line) : std::string(),
                                   block.location,
                                   list.with_notes ? entry_added_at(line) : std::string()});
            }
        }
    }
    return entries;
}

// ---- The configuration's structure, as far as the guard needs it

struct ConfBlock {
    // The first word before the "{", such as "server" or "location"; empty for a brace without
    // words.
    std::string name;
    // Index of the enclosing block in ConfOutline::blocks, or -1 at the top level.
    int parent = -1;
    // Differs from open_line when the "{" stands on a later line than the name.
    size_t name_line = 0;  // the line of the block's first word
    size_t open_line = 0;  // the line of its "{"
    // Equal to the number of lines when the "}" never comes. Equal to open_line when the whole
    // block is on one line, which insert_in_location refuses.
    size_t close_line = 0; // the line of its "}"
    // Set by an allow or deny directive directly in this block; those of nested blocks count for
    // the nested block alone.
    bool has_access = false;
};

struct ConfOutline {
    // In the order of their opening braces, so a parent's index is smaller than its child's and a
    // walk up the parents comes to an end.
    std::vector<ConfBlock> blocks;
    // Taken from every depth without a record of the block they stood in.
    std::vector<std::vector<std::string>> directives; // simple directives, words in order
};

// Reads the configuration's words, blocks and directives as the web server does: "#" at the
// start of a word begins a comment, quotes and "${…}" keep what they hold in one word.
ConfOutline outline(const std::vector<std::string>& lines) {
    ConfOutline out;
    // Indexes of the blocks still open, innermost last.
    std::vector<int> open;
    // The words of the statement being read. They outlive a line, so a directive or a block's
    // opening may spread over several; ";", "{" and "}" end it.
    std::vector<std::string> words;
    size_t words_line = 0;
    for (size_t number = 0; number < lines.size(); ++number) {
        const std::string& line = lines[number];
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (is_blank(c) || c == '\r' || c == '\v' || c == '\f') {
                ++i;
            } else if (c == '#') {
                // Reached between words only. A "#" inside an unquoted word is consumed by the
                // word loop below, so "a#b" stays one word and starts no comment.
                break;
            } else if (c == ';') {
                // The access rule belongs to the innermost open block. This has to be read from
                // `words` before they are moved away below.
                if (!words.empty() && (words[0] == "allow" || words[0] == "deny") &&
                    !open.empty()) {
                    out.blocks[open.back()].has_access = true;
                }
                if (!words.empty()) {
                    out.directives.push_back(std::move(words));
                }
                // A moved-from vector has no promised content, so it is cleared before the next
                // statement uses it.
                words.clear();
                ++i;
            } else if (c == '{') {
                ConfBlock block;
                block.name = words.empty() ? std::string() : words[0];
                block.parent = open.empty() ? -1 : open.back();
                // A brace without words has no name line, and takes the line of the brace instead.
                block.name_line = words.empty() ? number : words_line;
                block.open_line = number;
                // Holds until the matching "}" is read, so an unclosed block counts as reaching
                // past the last line.
                block.close_line = lines.size();
                // The size before the block is added is the index it is about to get.
                open.push_back(static_cast<int>(out.blocks.size()));
                out.blocks.push_back(std::move(block));
                words.clear();
                ++i;
            } else if (c == '}') {
                // A "}" with no block open is passed over, which keeps back() and pop_back() off
                // an empty stack.
                if (!open.empty()) {
                    out.blocks[open.back()].close_line = number;
                    open.pop_back();
                }
                words.clear();
                ++i;
            } else {
                if (words.empty()) {
                    // Kept apart from the line of the "{", because location_block looks a block up
                    // by the line of its name.
                    words_line = number;
                }
                std::string word;
                if (c == '"' || c == '\'') {
                    for (++i; i < line.size() && line[i] != c; ++i) {
                        // A backslash is dropped and the character after it kept, so an escaped
                        // quote does not end the word: "a\"b" becomes a"b.
                        if (line[i] == '\\' && i + 1 < line.size()) {
                            ++i;
                        }
                        word += line[i];
                    }
                    // Steps over the closing quote. When the line ended first, this moves past the
                    // end and the outer loop stops.
                    ++i;
                } else {
                    while (i < line.size()) {
                        const char d = line[i];
                        // The braces of a variable must not open or close a block: "set $a ${b}c;"
                        // is read as the words "set", "$a" and "${b}c". Without a closing brace
                        // the word takes the rest of the line.
                        if (d == '$' && i + 1 < line.size() && line[i + 1] == '{') {
                            const size_t close = line.find('}', i);
                            const size_t stop =
                                close == std::string::npos ? line.size() : close + 1;
                            word.append(line, i, stop - i);
                            i = stop;
                            continue;
                        }
                        if (is_blank(d) || d == ';' || d == '{' || d == '}') {
                            break;
                        }
                        word += d;
                        ++i;
                    }
                }
                // Quoted words are added without their quotes, so a quoted directive name compares
                // like a plain one.
                words.push_back(std::move(word));
            }
        }
    }
    return out;
}

// Whether the trimmed line declares the location: "location", white space, the location as
// list_locations gives it, then white space or "{".
bool opens_location(std::string_view line, std::string_view location) {
    // 8 is the length of "location". The blank after it keeps longer words that begin the same way
    // from matching.
    if (!line.starts_with("location") || line.size() <= 8 || !is_blank(line[8])) {
        return false;
    }
    std::string_view rest = line.substr(8);
    while (!rest.empty() && is_blank(rest.front())) {
        rest.remove_prefix(1);
    }
    // Compared character for character, with a modifier such as "~" and the spacing after it
    // counted as part of the location. An empty location is refused, because every text starts
    // with it.
    if (location.empty() || !rest.starts_with(location)) {
        return false;
    }
    rest.remove_prefix(location.size());
    // The location has to end here: "/api" must not match "location /api2 {" or "location /api/
    // {", where the next characters are "2" and "/".
    return !rest.empty() && (is_blank(rest.front()) || rest.front() == '{');
}

// The declarations of the location whose opening line holds its "{".
std::vector<size_t> location_lines(const std::vector<std::string>& lines,
                                   std::string_view location) {
    std::vector<size_t> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        // Text is inserted right after the line found here. With the "{" on a later line it would
        // land between the name and the brace. A location declared in several servers gives
        // several lines.
        if (opens_location(line, location) && line.find('{') != std::string::npos) {
            found.push_back(i);
        }
    }
    return found;
}

// Ties a line found by text matching to the block that outline read there. Null when outline saw
// no location block start on that line. The pointer leads into `conf` and lasts no longer than it.
const ConfBlock* location_block(const ConfOutline& conf, size_t line) {
    for (const ConfBlock& block : conf.blocks) {
        if (block.name == "location" && block.name_line == line) {
            return &block;
        }
    }
    return nullptr;
}

} // namespace

// A location without allow or deny lines of its own inherits those of its enclosing blocks;
// giving it a deny line would drop them all.
VoidResult check_inherited_access(std::string_view text, std::string_view location) {
    const std::vector<std::string> lines = split_lines(text);
    const ConfOutline conf = outline(lines);
    for (const size_t line : location_lines(lines, location)) {
        const ConfBlock* block = location_block(conf, line);
        // A location with allow or deny lines of its own inherits none, so another deny line drops
        // nothing.
        if (block == nullptr || block->has_access) {
            continue;
        }
        // The walk does not stop at the direct parent: for a location in a server without access
        // rules, inside an http block with a deny line, it passes the server and refuses because
        // of the http block.
        for (int up = block->parent; up >= 0; up = conf.blocks[up].parent) {
            if (conf.blocks[up].has_access) {
                return fail(AppError::nginx(fmt::format(
                    "location {} 继承了外层 {} 块的 allow/deny 规则，在其中加入黑名单会使这些规则"
                    "对它失效；请把外层规则移入该 location 后再试",
                    location, conf.blocks[up].name)));
            }
        }
    }
    return {};
}

bool declares_location(std::string_view text, std::string_view location) {
    // Uses the same line test as insert_in_location, so a location reported here is one the
    // insertion can find.
    return !location_lines(split_lines(text), location).empty();
}

namespace {

// ---- Rate limits

// The first eight hex digits of the text's SHA-256.
std::string sha256_prefix(std::string_view text) {
    return sha256_hex(text).substr(0, 8);
}

// "/etc/nginx/nginx.conf" gives "/etc/nginx". A path without a slash, or with its last one in
// front, gives an empty folder.
std::string config_folder(std::string_view config_path) {
    const size_t slash = config_path.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(config_path.substr(0, slash));
}

// The path of an access_by_lua_file line (trimmed), when it names a script in the rule
// folder: only such files are ever read, rewritten or deleted.
std::optional<std::string> script_in_rule_folder(std::string_view line,
                                                 std::string_view config_path) {
    constexpr std::string_view directive = "access_by_lua_file ";
    if (!line.starts_with(directive)) {
        return std::nullopt;
    }
    // The path runs from the directive to the semicolon, trimmed; without a semicolon it is the
    // rest of the line.
    std::string path =
        trimmed(line.substr(directive.size()).substr(0, line.substr(directive.size()).find(';')));
    // The slash at the end makes the comparison stop at a folder boundary; without it a neighbour
    // whose name merely begins like the rule folder would match.
    const std::string folder = rule_folder(config_path) + "/";
    if (!path.starts_with(folder)) {
        return std::nullopt;
    }
    const std::string_view name = std::string_view(path).substr(folder.size());
    // A further slash would allow a subfolder or a way out through "..", so the name has to be a
    // plain file in the folder, not hidden, with the ending that the script paths built below
    // have.
    if (name.find('/') != std::string_view::npos || !name.ends_with("_rate.lua") ||
        name.starts_with(".")) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::uint32_t> unsigned_number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "10r", " 10" and "+10" are refused, and so is 4294967296,
    // which does not fit 32 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The value of a "local rate = …" line: after the first "=", up to the next one.
std::optional<std::uint32_t> assigned_number(std::string_view line) {
    // Callers pass lines that hold a "=". "local rate = 10" gives 10; with more text after the
    // number, as in "local rate = 10 -- x", the result is empty.
    std::string_view value = line.substr(line.find('=') + 1);
    value = value.substr(0, value.find('='));
    return unsigned_number(trimmed(value));
}

// A location in a Lua string literal.
std::string lua_escaped(std::string_view text) {
    // The location "~ \.php$" becomes "~ \\.php$", so Lua reads back the original. Line breaks are
    // not escaped here; check_location refuses them before a script is built from a rule set.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string quoted_list(const std::vector<std::string>& targets) {
    std::string out;
    for (size_t i = 0; i < targets.size(); ++i) {
        out += fmt::format("{}\"{}\"", i > 0 ? ", " : "", targets[i]);
    }
    return out;
}

// ---- File names

// The location's characters after trimming its slashes, at most 20 of them, as UTF-8 pieces
// (an ill-formed byte is a piece of its own).
std::vector<std::string_view> leading_characters(std::string_view location) {
    // Outer slashes go first, so they do not use up the limit: "/api/v1/" is counted from
    // "api/v1". The pieces are views into the caller's text, which has to outlive them.
    while (location.starts_with('/')) {
        location.remove_prefix(1);
    }
    while (location.ends_with('/')) {
        location.remove_suffix(1);
    }
    std::vector<std::string_view> characters;
    size_t position = 0;
    while (position < location.size() && characters.size() < 20) {
        // At least one byte is taken, so the loop advances even where the helper reports no length
        // for an ill-formed sequence.
        const size_t length =
            std::max<size_t>(1, text_checks::utf8_sequence_length(location, position));
        characters.push_back(location.substr(position, length));
        position += length;
    }
    return characters;
}

char32_t decoded(std::string_view character) {
    // The bytes are read as unsigned, because a negative char would spread its sign bits over the
    // code point.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(character[i]); };
    switch (character.size()) {
    case 1:
        return byte(0);
    case 2:
        // Lead byte bits go on top, six bits from each following byte below: C3 A9 gives 3 << 6 |
        // 0x29 = 0xE9. The caller has to have checked that the piece is one well-formed character.
        return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
        return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
        return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
               (byte(3) & 0x3Fu);
    }
}

// A letter or digit of any script, by the C library's Unicode tables.
bool is_letter_or_digit(std::string_view character) {
    if (character.size() == 1) {
        // Plain ranges, so the process locale has no say. An ill-formed byte, which is also a
        // piece of one byte, falls outside them and counts as neither letter nor digit.
        const char c = character[0];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    // Keeps decoded() away from pieces that are not exactly one whole sequence.
    if (text_checks::utf8_sequence_length(character, 0) != character.size()) {
        return false;
    }
    // Created once, on first use, and kept for the life of the process. A locale of its own makes
    // the answer independent of what setlocale was given elsewhere.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // Without that locale on the system, characters beyond ASCII count as neither letter nor digit
    // and become "_" in names.
    return unicode != locale_t{} &&
           iswalnum_l(static_cast<wint_t>(decoded(character)), unicode) != 0;
}

std::string name_characters(std::string_view location) {
    // One "_" per replaced character, not per byte: "/api/v1" gives "api_v1". Different locations
    // can share a result, since "/api_v1" gives it too; script names add a hash for that reason.
    std::string name;
    for (const std::string_view character : leading_characters(location)) {
        if (is_letter_or_digit(character)) {
            name += character;
        } else {
            name += '_';
        }
    }
    return name;
}

} // namespace

// ---- Checks

VoidResult check_location(std::string_view location) {
    // A location is written into marker comments and into the first comment line of a Lua script.
    // A line break would end the comment there, and ";", "{" or "}" would break up the statement
    // around a location.
    if (location.find_first_of("\r\n;{}") != std::string_view::npos) {
        return fail(AppError::nginx(fmt::format("无效的 location: {}", location)));
    }
    return {};
}

VoidResult check_list_values(std::string_view ip, std::string_view location) {
    if (auto checked = ip_address::check(ip); !checked) {
        return checked;
    }
    return check_location(location);
}

// The value returned is the target address in canonical form, or an empty string when no target
// was given. Callers that want just the verdict ignore it.
Result<std::string> check_rate_values(std::string_view location, std::uint32_t rate,
                                      std::uint32_t burst, std::string_view ip_scope,
                                      std::string_view target_ip) {
    if (auto checked = check_location(location); !checked) {
        return fail(checked.error());
    }
    // The scope goes into the script's first comment line; after a line break the rest of it would
    // run as Lua. Unknown scopes pass and are limited per client address.
    if (ip_scope.find_first_of("\r\n") != std::string_view::npos) {
        return fail(AppError::nginx(fmt::format("无效的限速范围: {}", ip_scope)));
    }
    // Both ends are included. At zero, the division 1 / rate in the generated script has no finite
    // result.
    if (rate < 1 || rate > max_rate) {
        return fail(AppError::nginx(whole_number::refusal("速率", max_rate, rate)));
    }
    if (burst < 1 || burst > max_burst) {
        return fail(AppError::nginx(whole_number::refusal("突发", max_burst, burst)));
    }
    // No target is valid for every scope, "specific" included.
    if (target_ip.empty()) {
        return std::string();
    }
    if (auto address = ip_address::canonical(target_ip)) {
        return *address;
    }
    return fail(AppError::nginx(fmt::format("限速目标必须是单个 IP 地址: {}", target_ip)));
}

// ---- Access lists

std::vector<std::string> locations_in(const std::string& text) {
    // "/" comes first even when the text declares no such location, and is left out below so that
    // it appears once. Other locations declared several times are listed several times.
    std::vector<std::string> locations{"/"};
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trimmed(raw);
        if (!line.starts_with("location ")) {
            continue;
        }
        // 9 is the length of "location ". A modifier stays in the result: "location ~ \.php$ {"
        // gives "~ \.php$", the form opens_location compares with.
        std::string_view rest = std::string_view(line).substr(9);
        rest = rest.substr(0, rest.find(" {"));
        // Handles a brace written without a space before it: "location /api{" gives "/api".
        while (rest.ends_with('{')) {
            rest.remove_suffix(1);
        }
        std::string location = trimmed(rest);
        if (!location.empty() && location != "/") {
            locations.push_back(std::move(location));
        }
    }
    return locations;
}

std::vector<IpRule> blacklist_in(const std::string& text) {
    return entries_in(text, kDeny);
}

std::vector<IpRule> whitelist_in(const std::string& text) {
    return entries_in(text, kAllow);
}

// ---- Rate limits

bool has_rate_limit_dictionary(std::string_view text) {
    // Going through outline rather than a text search means a commented-out line does not count
    // and the spacing between the words does not matter.
    const ConfOutline conf = outline(split_lines(text));
    return std::any_of(conf.directives.begin(), conf.directives.end(), [](const auto& words) {
        return words.size() >= 2 && words[0] == "lua_shared_dict" && words[1] == "rl_state";
    });
}

std::string rate_limit_dictionary_line() {
    // The name has to agree with has_rate_limit_dictionary and with ngx.shared.rl_state in the
    // generated Lua. The line feed is included because insert_in_http_block adds the text as it
    // is.
    return "    lua_shared_dict rl_state 20m;\n";
}

std::string rule_folder(std::string_view config_path) {
    return config_folder(config_path) + "/zq_corvane/rl";
}

std::string rate_script_path(std::string_view config_path, std::string_view location) {
    // The hash keeps apart locations whose readable part is the same, such as "/a/b" and "/a_b".
    // rate_scripts adds a second hash, of the script's text, so its names differ from this one.
    return fmt::format("{}/{}_{}_rate.lua", rule_folder(config_path), location_file_name(location),
                       sha256_prefix(location));
}

std::vector<RateLimitBlock> rate_limit_blocks_in(std::string_view text,
                                                 std::string_view config_path) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<RateLimitBlock> found;
    for (const MarkedBlock& block : find_blocks(lines, "rl")) {
        if (!block.complete || block.location.empty()) {
            continue;
        }
        // The path built from the location stands in when no line of the block names a script that
        // script_in_rule_folder accepts.
        RateLimitBlock entry{block.location, rate_script_path(config_path, block.location)};
        for (size_t i = block.start + 1; i < block.end; ++i) {
            if (auto named = script_in_rule_folder(trimmed(lines[i]), config_path)) {
                entry.script_path = std::move(*named);
                // The first accepted script line decides.
                break;
            }
        }
        found.push_back(std::move(entry));
    }
    return found;
}

ScriptLimits script_limits(std::string_view script) {
    ScriptLimits limits;
    std::optional<std::uint32_t> rate;
    std::optional<std::uint32_t> burst;
    for (const std::string& raw : split_lines(script)) {
        const std::string line = trimmed(raw);
        // Matches the exact spelling that lua_rule_head writes. The first readable value wins; a
        // line whose value is no number leaves the field open for a later one. What stays open
        // keeps the default of ScriptLimits.
        if (!rate && line.starts_with("local rate =")) {
            rate = assigned_number(line);
        } else if (!burst && line.starts_with("local burst =")) {
            burst = assigned_number(line);
        }
    }
    // A zero would refuse every request (burst) or ask clients to wait forever (rate).
    if (rate.value_or(0) >= 1) {
        limits.rate = *rate;
    }
    if (burst.value_or(0) >= 1) {
        limits.burst = *burst;
    }
    return limits;
}

std::vector<RateRule> rules_of_script(std::string_view location, std::string_view script) {
    // Used for a script without a scope in its header line.
    std::string scope = "per_ip";
    std::vector<std::string> targets;
    for (const std::string& raw : split_lines(script)) {
        const std::string line = trimmed(raw);
        if (line.starts_with("-- corvane rl:")) {
            size_t start = 0;
            while (start < line.size()) {
                const size_t end = line.find_first_of(" \t", start);
                const std::string_view piece = std::string_view(line).substr(
                    start, end == std::string::npos ? std::string::npos : end - start);
                // The header is cut at blanks, so a location with a space in it falls into several
                // pieces. The last "scope=" piece wins, and the header has its scope after the
                // location.
                if (piece.starts_with("scope=")) {
                    scope = piece.substr(6);
                }
                start = end == std::string::npos ? line.size() : end + 1;
            }
        } else if (line.starts_with("local target_ips = {")) {
            // Each as one canonical address; anything else (a hand edit) is left out rather
            // than written into a new script.
            targets.clear();
            for (const std::string& listed : parse_target_ips(script)) {
                if (auto address = ip_address::canonical(listed)) {
                    targets.push_back(std::move(*address));
                }
            }
        }
    }
    const ScriptLimits limits = script_limits(script);
    std::vector<RateRule> rules;
    // One rule per address, all with the script's single rate and burst. rate_scripts gathers them
    // into one script again.
    if (scope == "specific" && !targets.empty()) {
        for (std::string& target : targets) {
            rules.push_back(
                {std::string(location), limits.rate, limits.burst, scope, std::move(target)});
        }
    } else {
        // Also reached for scope "specific" when no usable address is left; the rule then keeps
        // that scope with an empty target.
        rules.push_back({std::string(location), limits.rate, limits.burst, scope, ""});
    }
    return rules;
}

std::vector<RateRule> request_limits_in(std::string_view text) {
    std::vector<RateRule> rules;
    for (const MarkedBlock& block : find_blocks(split_lines(text), "limit_req")) {
        // The start marker's "location" holds the location and the values' comment.
        const std::string_view marker = block.location;
        // Traced with "/api # rate=10r/s burst=20": `comment` is 5 and `per_second` is 14, so the
        // rate starts at 5 + 7 = 12 and is two characters long, "10"; the burst starts at 14 + 10
        // = 24, "20".
        const size_t comment = marker.find("# rate=");
        // When `comment` was not found, this search starts past the end and finds nothing either;
        // the test below covers both.
        const size_t per_second = marker.find("r/s burst=", comment);
        if (!block.complete || comment == std::string_view::npos ||
            per_second == std::string_view::npos) {
            continue;
        }
        const std::string location = trimmed(marker.substr(0, comment));
        const auto rate = unsigned_number(marker.substr(comment + 7, per_second - comment - 7));
        const auto burst = unsigned_number(trimmed(marker.substr(per_second + 10)));
        // Values outside the accepted limits are left out silently rather than brought into range.
        if (rate && burst && check_rate_values(location, *rate, *burst, "per_ip", "")) {
            rules.push_back({location, *rate, *burst, "per_ip", ""});
        }
    }
    return rules;
}

// ---- The rule set in the configuration

namespace {

// Matched as substrings, unlike the markers of find_blocks, so a start line is found whatever
// location or values follow it. Rate-limit blocks of kind "rl" are not listed, because their end
// marker repeats the location.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRequestLimitPairs{{
    {"# === corvane deny", "# === end corvane deny"},
    {"# === corvane allow", "# === end corvane allow"},
    {"# === corvane limit_req", "# === end corvane limit_req"},
    {"# === corvane zones", "# === end corvane zones"},
}};

// Cuts each block from a line holding `start` through the next line holding `end`. A block
// whose end never comes is kept whole, also when another block starts after it.
std::vector<std::string> without_pair_blocks(const std::vector<std::string>& lines,
                                             std::string_view start, std::string_view end) {
    std::vector<std::string> out;
    // The lines of the block being read, start line first. They are held back until it is known
    // whether the block ends: dropped if it does, returned to `out` if not.
    std::vector<std::string> pending;
    bool open = false;
    for (const std::string& line : lines) {
        if (text_checks::contains(line, start)) {
            // A new start while one is open means the earlier end is missing. Its lines go back
            // before the new block begins, which keeps the original order.
            out.insert(out.end(), pending.begin(), pending.end());
            pending = {line};
            open = true;
        } else if (open) {
            pending.push_back(line);
            if (text_checks::contains(line, end)) {
                pending.clear();
                open = false;
            }
        } else {
            out.push_back(line);
        }
    }
    // The same for a block still open at the end of the text.
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

// Runs before any text is built, so one bad value refuses the whole rule set instead of leaving a
// part of it out.
VoidResult check_rule_values(const GuardConfig& rules) {
    for (const auto* list : {&rules.blacklist, &rules.whitelist}) {
        for (const IpRule& entry : *list) {
            if (auto checked = check_list_values(entry.ip, entry.location); !checked) {
                return checked;
            }
            // Notes go into comment lines of the configuration.
            if (entry.note.find_first_of("\r\n") != std::string::npos) {
                return fail(AppError::nginx(fmt::format("备注不能包含换行: {}", entry.ip)));
            }
        }
    }
    for (const RateRule& rule : rules.rate_rules) {
        if (auto checked =
                check_rate_values(rule.path, rule.rate, rule.burst, rule.ip_scope, rule.target_ip);
            !checked) {
            return fail(checked.error());
        }
    }
    return {};
}

struct LocationGroup {
    // The pointers lead into the GuardConfig being written, which must stay alive and unchanged
    // while the groups are used.
    std::vector<const IpRule*> blacklist;
    std::vector<const IpRule*> whitelist;
    std::string script; // the rate-limit script's path; empty without a limit
};

// A location's blocks: its deny lines first, so that a blacklisted address is refused even
// where an allowed range covers it, then its allow list, then its rate limit.
std::string group_text(const std::string& location, const LocationGroup& group) {
    std::string text;
    const auto line = [&](const std::string& content) {
        text += fmt::format("{}{}\n", kIndent, content);
    };
    if (!group.blacklist.empty()) {
        line(start_marker("deny", location));
        for (const IpRule* entry : group.blacklist) {
            // Without a time the comment has one part, so entry_added_at reads it back as empty.
            // An empty note with a time still gives two "#", and both fields survive the round
            // trip.
            line(entry->added_at.empty()
                     ? fmt::format("deny {};  # {}", entry->ip, entry->note)
                     : fmt::format("deny {};  # {} # {}", entry->ip, entry->note, entry->added_at));
        }
        line(end_marker("deny", location));
    }
    if (!group.whitelist.empty()) {
        line(start_marker("allow", location));
        for (const IpRule* entry : group.whitelist) {
            line(fmt::format("allow {};", entry->ip));
        }
        // Makes the list exclusive. It has to follow the allow lines, because nginx takes the
        // first access rule that matches.
        line("deny all;");
        line(end_marker("allow", location));
    }
    if (!group.script.empty()) {
        line(start_marker("rl", location));
        line(fmt::format("access_by_lua_file {};", group.script));
        line(end_marker("rl", location));
    }
    return text;
}

// Whether the location's lists refuse the address: a deny entry covers it, or it has an allow
// list and no entry of it does.
bool refuses(const GuardConfig& rules, std::string_view location, std::string_view address) {
    const auto here = [&](const IpRule& entry) { return entry.location == location; };
    const auto holds = [&](const IpRule& entry) {
        return here(entry) && ip_address::covers(entry.ip, address);
    };
    if (std::any_of(rules.blacklist.begin(), rules.blacklist.end(), holds)) {
        return true;
    }
    // The first test matters: with no allow entry for the location, none_of alone would be true
    // and every address would count as refused.
    return std::any_of(rules.whitelist.begin(), rules.whitelist.end(), here) &&
           std::none_of(rules.whitelist.begin(), rules.whitelist.end(), holds);
}

} // namespace

std::string without_guard_blocks(std::string_view text) {
    std::vector<std::string> lines = split_lines(text);
    // The "rl" blocks are found in the lines as they stand and cut before anything else changes,
    // since the indexes in `limits` fit this vector alone.
    const std::vector<MarkedBlock> limits = find_blocks(lines, "rl");
    lines = without_blocks(lines, limits, [](const MarkedBlock&) { return true; });
    for (const auto& [start, end] : kRequestLimitPairs) {
        lines = without_pair_blocks(lines, start, end);
    }
    // What is left with these markers belongs to blocks without an end. Just the marker line goes;
    // the lines under it stay. The trailing spaces keep "limit_req " from standing for
    // "limit_req_zone " too.
    constexpr std::array<std::string_view, 4> stray{"deny ", "allow ", "limit_req ",
                                                    "limit_req_zone "};
    std::string joined;
    // A flag instead of a test for empty `joined`: when the text begins with an empty line,
    // `joined` is still empty at the second line and the line feed would be lost.
    bool first = true;
    for (const std::string& line : lines) {
        const bool marker = std::any_of(stray.begin(), stray.end(), [&](std::string_view kind) {
            return text_checks::contains(line, fmt::format("{}{}", kStartPrefix, kind));
        });
        if (!marker) {
            // Line feeds go between lines, so the result has none at its end; the insert functions
            // add one to each line again.
            joined += first ? "" : "\n";
            joined += line;
            first = false;
        }
    }
    return joined;
}

VoidResult check_blocks_complete(std::string_view text) {
    const std::vector<std::string> lines = split_lines(text);
    for (const auto& [kind, name] :
         {std::pair{"deny", "黑名单"}, std::pair{"allow", "白名单"}, std::pair{"rl", "限流"}}) {
        // A block also counts as incomplete when another start marker comes before its end, so a
        // missing end in the middle of the text is reported, not just one at the bottom. The first
        // one found is returned.
        for (const MarkedBlock& block : find_blocks(lines, kind)) {
            if (!block.complete) {
                return fail(AppError::nginx(
                    fmt::format("location {} 的{}标记块缺少结束行 \"{}\"，请先修复配置文件",
                                block.location, name, end_marker(kind, block.location))));
            }
        }
    }
    return {};
}

std::vector<RateScript> rate_scripts(const std::vector<RateRule>& rules,
                                     std::string_view config_path) {
    // Locations in order of first appearance, each once, so each gets one script.
    std::vector<std::string> locations;
    for (const RateRule& rule : rules) {
        if (std::find(locations.begin(), locations.end(), rule.path) == locations.end()) {
            locations.push_back(rule.path);
        }
    }
    std::vector<RateScript> scripts;
    for (const std::string& location : locations) {
        const RateRule* last = nullptr;
        std::vector<std::string> targets;
        for (const RateRule& rule : rules) {
            if (rule.path != location) {
                continue;
            }
            last = &rule;
            if (rule.ip_scope == "specific" && !rule.target_ip.empty() &&
                std::find(targets.begin(), targets.end(), rule.target_ip) == targets.end()) {
                targets.push_back(rule.target_ip);
            }
        }
        // Addresses gathered from earlier rules are dropped when the last rule is not "specific".
        std::string text =
            lua_rule_head(location, last->rate, last->burst, last->ip_scope,
                          last->ip_scope == "specific" ? targets : std::vector<std::string>{});
        // Named after its text too: a changed rule is a new file, so the one the running
        // configuration names never changes under it.
        std::string path =
            fmt::format("{}/{}_{}_{}_rate.lua", rule_folder(config_path),
                        location_file_name(location), sha256_prefix(location), sha256_prefix(text));
        scripts.push_back({location, std::move(path), std::move(text)});
    }
    return scripts;
}

Result<std::string> rules_config_text(std::string_view current, const GuardConfig& rules,
                                      std::string_view config_path) {
    if (auto checked = check_rule_values(rules); !checked) {
        return fail(checked.error());
    }
    std::string text = without_guard_blocks(current);
    // Sorted by location, so the order in which locations first occur in the rule set does not
    // change the text. Within a group the entries keep their order.
    std::map<std::string, LocationGroup> groups;
    for (const IpRule& entry : rules.blacklist) {
        groups[entry.location].blacklist.push_back(&entry);
    }
    for (const IpRule& entry : rules.whitelist) {
        groups[entry.location].whitelist.push_back(&entry);
    }
    for (RateScript& script : rate_scripts(rules.rate_rules, config_path)) {
        // Just the path goes into the configuration. The script's text comes from calling
        // rate_scripts with the same rules and path, which gives the same names again.
        groups[script.location].script = std::move(script.path);
    }
    // The generated scripts use the dictionary without testing for it, so it has to be declared
    // once a rate rule exists. A declaration already present is kept, whatever its size.
    if (!rules.rate_rules.empty() && !has_rate_limit_dictionary(text)) {
        auto with_dictionary = insert_in_http_block(text, rate_limit_dictionary_line());
        if (!with_dictionary) {
            return fail(with_dictionary.error());
        }
        text = std::move(*with_dictionary);
    }
    for (const auto& [location, group] : groups) {
        // Rules of a location the configuration does not declare leave no trace.
        if (!declares_location(text, location)) {
            continue;
        }
        if (!group.blacklist.empty()) {
            // `text` already holds the groups inserted so far, so a location nested in one that
            // has just received access lines is seen as inheriting them.
            if (auto inherited = check_inherited_access(text, location); !inherited) {
                return fail(inherited.error());
            }
        }
        auto inserted = insert_in_location(text, location, group_text(location, group));
        if (!inserted) {
            return fail(inserted.error());
        }
        // The next round searches the new text afresh; no line number is carried over an
        // insertion.
        text = std::move(*inserted);
    }
    return text;
}

std::optional<std::string> newly_refused_location(const GuardConfig& before,
                                                  const GuardConfig& after,
                                                  std::string_view address) {
    // An address can be refused only where `after` has an entry, so walking its entries covers the
    // locations in question. Where `before` refused the address already, nothing is reported; deny
    // entries are looked at first.
    for (const auto* list : {&after.blacklist, &after.whitelist}) {
        for (const IpRule& entry : *list) {
            if (refuses(after, entry.location, address) &&
                !refuses(before, entry.location, address)) {
                return entry.location;
            }
        }
    }
    return std::nullopt;
}

void add_rate_rule(std::vector<RateRule>& rules, const std::string& location, std::uint32_t rate,
                   std::uint32_t burst, const std::string& scope, const std::string& target) {
    // One rate and burst per location; scope "specific" gathers its addresses.
    if (scope != "specific" || target.empty()) {
        std::erase_if(rules, [&](const RateRule& rule) { return rule.path == location; });
        rules.push_back({location, rate, burst, scope, ""});
        return;
    }
    std::erase_if(rules, [&](const RateRule& rule) {
        return rule.path == location && rule.ip_scope != "specific";
    });
    bool listed = false;
    for (RateRule& rule : rules) {
        if (rule.path == location) {
            rule.rate = rate;
            rule.burst = burst;
            // Compared as text, so the target should have the canonical form that
            // check_rate_values returns; another spelling of one address would be listed twice.
            listed = listed || rule.target_ip == target;
        }
    }
    if (!listed) {
        rules.push_back({location, rate, burst, scope, target});
    }
}

void remove_rate_rules(std::vector<RateRule>& rules, std::string_view location,
                       const std::optional<std::string>& ip_scope,
                       const std::optional<std::string>& target_ip) {
    // An empty target, as the page sends when it has none, removes the location's limit.
    const bool one_target = ip_scope == "specific" && target_ip && !target_ip->empty();
    // Brought to canonical form to match the stored rules. A text that is no address is compared
    // as it stands.
    const std::string address =
        one_target ? ip_address::canonical(*target_ip).value_or(*target_ip) : std::string();
    std::erase_if(rules, [&](const RateRule& rule) {
        return rule.path == location &&
               (!one_target || (rule.ip_scope == "specific" && rule.target_ip == address));
    });
}

// ---- The text functions of nginx_guard.h

Result<std::string> insert_in_location(std::string_view text, std::string_view location,
                                       std::string_view block) {
    const std::vector<std::string> lines = split_lines(text);
    const std::vector<size_t> found = location_lines(lines, location);
    if (found.empty()) {
        return fail(AppError::nginx(fmt::format("未找到 location: {}", location)));
    }
    // Built from the same lines as `found`, so the line numbers of both agree.
    const ConfOutline conf = outline(lines);
    for (const size_t line : found) {
        const ConfBlock* declared = location_block(conf, line);
        // For "location /a { return 204; }" the line after the opening is already outside the
        // block, so inserted rules would apply to the enclosing one.
        if (declared != nullptr && declared->close_line == declared->open_line) {
            return fail(AppError::nginx(fmt::format(
                "location {} 的内容写在同一行里，规则无法插入其中；请先把它改写成多行", location)));
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
        // The block goes in after every matching declaration, ahead of the location's own
        // directives. It must bring its own final line feed.
        if (std::find(found.begin(), found.end(), i) != found.end()) {
            out += block;
        }
    }
    return out;
}

Result<std::string> insert_before_marker_line(std::string_view text,
                                              std::string_view start_marker_line,
                                              std::string_view end_marker_line,
                                              std::string_view catch_all_line,
                                              std::string_view entry_line) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Every line is copied first, the start marker included. Without a start marker in the
        // text, the result is a success with no entry added.
        out.push_back(lines[i]);
        if (trimmed(lines[i]) != start_marker_line) {
            continue;
        }
        const auto end = block_end(lines, i, end_marker_line);
        // One incomplete block fails the whole call, so no partly changed text is returned.
        if (!end) {
            return fail(AppError::nginx(
                fmt::format("标记块缺少结束行 \"{}\": {}", end_marker_line, start_marker_line)));
        }
        // Where the entry goes: in front of the catch-all line if the block has one, otherwise in
        // front of the end marker. An allow line after "deny all;" would have no effect, since
        // nginx stops at the first match.
        size_t before = *end;
        for (size_t j = i + 1; !catch_all_line.empty() && j < *end; ++j) {
            if (trimmed(lines[j]) == catch_all_line) {
                before = j;
                break;
            }
        }
        out.insert(out.end(), lines.begin() + i + 1, lines.begin() + before);
        out.emplace_back(entry_line);
        if (before == *end && !catch_all_line.empty()) {
            // The catch-all line was deleted by hand: without it the block admits everyone.
            out.push_back(fmt::format("{}{}", kIndent, catch_all_line));
        }
        out.insert(out.end(), lines.begin() + before, lines.begin() + *end + 1);
        i = *end;
    }
    return lines_text(out);
}

std::string remove_marked_block(std::string_view text, std::string_view start,
                                std::string_view end) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) == start) {
            // Removes each matching block with both markers. One without an end falls through and
            // is kept, since how far it reaches is unknown.
            if (auto found = block_end(lines, i, end)) {
                i = *found;
                continue;
            }
        }
        kept.push_back(lines[i]);
    }
    return lines_text(kept);
}

std::string location_file_name(std::string_view location) {
    std::string name = name_characters(location);
    // True for an empty name as well, so "/" becomes "root", and so does a location made of other
    // signs alone.
    if (name.find_first_not_of('_') == std::string::npos) {
        return "root";
    }
    return name;
}

std::string limit_zone_name(std::string_view location) {
    std::string name = name_characters(location);
    const size_t first = name.find_first_not_of('_');
    if (first == std::string::npos) {
        return "root_limit";
    }
    // Unlike the file name, a zone name loses its outer underscores: "~ \.php$" gives "____php_"
    // and from that "php_limit". A first such character exists here, so a last one does too.
    name = name.substr(first, name.find_last_not_of('_') - first + 1);
    return name + "_limit";
}

std::string lua_rule_head(std::string_view location, std::uint32_t rate, std::uint32_t burst,
                          std::string_view scope, const std::vector<std::string>& targets) {
    // The list also appears in the header comment, where it is empty without targets.
    const std::string ips = quoted_list(targets);
    std::string filter;
    // Clients outside the list leave the script before a bucket is touched. The comparison is by
    // text, so an address must be spelled as nginx gives it in remote_addr.
    if (scope == "specific" && !targets.empty()) {
        filter = fmt::format("local target_ips = {{ {} }}\n"
                             "local client_ip = ngx.var.remote_addr\n"
                             "local matched = false\n"
                             "for _, tip in ipairs(target_ips) do if client_ip == tip then "
                             "matched = true; break end end\n"
                             "if not matched then return end\n",
                             ips);
    }
    // Scope "all" puts the clients of a location into one shared bucket; other scopes give each
    // client address its own. The location in the key keeps buckets of different locations apart
    // in the one dictionary.
    const std::string key =
        scope == "all"
            ? fmt::format("\"b:shared:{}\"", lua_escaped(location))
            : fmt::format("\"b:\" .. ngx.var.binary_remote_addr .. \":{}\"", lua_escaped(location));
    // A token bucket: at rate 10 and burst 20, 3 tokens left 0.5 seconds ago become 3 + 5 = 8, and
    // the request takes one. A refused request stores nothing, so refilling still counts from the
    // old time. An entry expires after 60 seconds and then starts full. Literal braces added to
    // this format must be doubled.
    return fmt::format("-- corvane rl: loc={} rate={} burst={} scope={} ips={}\n"
                       "local rs = ngx.shared.rl_state\n"
                       "local rate = {}\n"
                       "local burst = {}\n"
                       "{}local key = {}\n"
                       "local now = ngx.now()\n"
                       "local bucket = rs:get(key)\n"
                       "local tokens = burst\n"
                       "local lt = now\n"
                       "if bucket then\n"
                       "local ts, lts = bucket:match(\"^([%d.]+),([%d.]+)$\")\n"
                       "tokens = tonumber(ts) or burst\n"
                       "lt = tonumber(lts) or now\n"
                       "local el = now - lt\n"
                       "if el > 0 then tokens = math.min(burst, tokens + el * rate); lt = now end\n"
                       "end\n"
                       "if tokens < 1 then\n"
                       "ngx.header[\"Retry-After\"] = math.ceil(1 / rate)\n"
                       "return ngx.exit(429)\n"
                       "end\n"
                       "tokens = tokens - 1\n"
                       "rs:set(key, string.format(\"%.6f,%.3f\", tokens, lt), 60)\n",
                       location, rate, burst, scope, ips, rate, burst, filter, key);
}

std::vector<std::string> parse_target_ips(std::string_view script) {
    constexpr std::string_view prefix = "local target_ips = {";
    for (const std::string& raw : split_lines(script)) {
        const std::string line = trimmed(raw);
        if (!line.starts_with(prefix)) {
            continue;
        }
        std::string_view list = std::string_view(line).substr(prefix.size());
        // Takes off the closing brace, which would otherwise stick to the last address.
        while (list.ends_with('}')) {
            list.remove_suffix(1);
        }
        std::vector<std::string> addresses;
        size_t start = 0;
        // After the last piece `start` is one past the size, which ends the loop. An empty list
        // gives one empty piece, and empty pieces are skipped.
        while (start <= list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            std::string address = trimmed(list.substr(start, comma - start));
            while (address.starts_with('"')) {
                address.erase(0, 1);
            }
            while (address.ends_with('"')) {
                address.pop_back();
            }
            if (!address.empty()) {
                addresses.push_back(std::move(address));
            }
            start = comma + 1;
        }
        // The first list line decides; later ones are not read.
        return addresses;
    }
    return {};
}

Result<std::string> insert_in_http_block(std::string_view text, std::string_view insertion) {
    const std::vector<std::string> lines = split_lines(text);
    std::string out;
    bool placed = false;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
        const std::string opening = trimmed(line);
        // The line has to hold nothing but the opening, so that the line after it is inside the
        // block. Every such line receives the insertion, which must end in a line feed.
        if (opening == "http {" || opening == "http{") {
            out += insertion;
            placed = true;
        }
    }
    // Reported as an error, because returning the text unchanged would hide that the directive is
    // missing.
    if (!placed) {
        return fail(AppError::nginx("配置文件中没有单独一行的 \"http {\"，无法加入所需的指令"));
    }
    return out;
}

} // namespace nginx_guard
