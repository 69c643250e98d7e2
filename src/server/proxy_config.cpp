/*
 * Rewrites the text of an nginx configuration so that it carries the current deny lists, allow
 * lists and request limits. proxy_config_text checks the values first, strips earlier blocks
 * through without_proxy_blocks, gathers the rules by location, then inserts the zones and after
 * them each location's block. The marker comments written here are what a later run finds the
 * blocks by, so the writing and the stripping side must agree on their wording. The work is done
 * on strings in memory, and an error returns no text.
 */
#include "server/proxy_config.h"

#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/nginx_guard.h"
#include "server/nginx_guard_text.h"

#include <fmt/format.h>

#include <array>
#include <map>

namespace ops_commands {
namespace {

using text_checks::contains;

constexpr std::string_view indent = "        ";

// Lines end at "\n" or "\r\n"; a final line feed starts no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; the
    // callers join lines with "\n", so a carriage return before a line feed is gone afterwards.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// Cuts each block from a line holding `start` through the next line holding `end`. A block
// whose end never comes is kept whole, also when another block starts after it.
std::string without_blocks(std::string_view text, std::string_view start, std::string_view end) {
    std::string out;
    std::string pending;
    bool open = false;
    for (const std::string_view line : lines_of(text)) {
        // `pending` holds the lines since the last start marker until an end marker drops them.
        // The start test comes first: with start, x, start, y, end, the first start and x move to
        // `out` and only the last three lines are cut.
        if (contains(line, start)) {
            out += pending;
            pending = fmt::format("{}\n", line);
            open = true;
        } else if (open) {
            pending += fmt::format("{}\n", line);
            if (contains(line, end)) {
                pending.clear();
                open = false;
            }
        } else {
            out += fmt::format("{}\n", line);
        }
    }
    return out + pending;
}

// The rules' limits per client address: rules of scope "specific" and "all" live in the Lua
// script the add installed, which the apply leaves alone.
bool limits_each_client(const RateRule& rule) {
    return rule.ip_scope != "specific" && rule.ip_scope != "all";
}

VoidResult check_values(const GuardConfig& rules) {
    for (const auto* list : {&rules.blacklist, &rules.whitelist}) {
        for (const IpRule& entry : *list) {
            if (auto checked = nginx_guard::check_list_values(entry.ip, entry.location); !checked) {
                return checked;
            }
            // group_text writes a deny entry's note as a comment behind the directive, where a
            // line break would end the comment and make nginx read the rest as configuration.
            if (entry.note.find_first_of("\r\n") != std::string::npos) {
                return fail(AppError::nginx(fmt::format("备注不能包含换行: {}", entry.ip)));
            }
        }
    }
    for (const RateRule& rule : rules.rate_rules) {
        if (auto checked =
                nginx_guard::check_rate_values(rule.path, rule.rate, rule.burst, rule.ip_scope, "");
            !checked) {
            return fail(checked.error());
        }
    }
    return {};
}

// What one location gets. The pointers refer into the GuardConfig, which must stay unchanged while
// the groups are in use.
struct LocationGroup {
    std::vector<const IpRule*> blacklist;
    std::vector<const IpRule*> whitelist;
    const RateRule* limit = nullptr; // the first per-client rule of the location
};

// nginx applies the first access rule that matches, so the order counts: the deny lines win for an
// address in both lists, and "deny all;" must follow the allowed addresses. A group without
// entries or a limit gives an empty text.
std::string group_text(const std::string& location, const LocationGroup& group) {
    std::string text;
    const auto line = [&](const std::string& content) {
        text += fmt::format("{}{}\n", indent, content);
    };
    if (!group.blacklist.empty()) {
        line(fmt::format("# === corvane deny {}", location));
        for (const IpRule* entry : group.blacklist) {
            line(fmt::format("deny {};  # {}", entry->ip, entry->note));
        }
        line("# === end corvane deny");
    }
    if (!group.whitelist.empty()) {
        line(fmt::format("# === corvane allow {}", location));
        for (const IpRule* entry : group.whitelist) {
            line(fmt::format("allow {};", entry->ip));
        }
        line("deny all;");
        line("# === end corvane allow");
    }
    if (group.limit != nullptr) {
        line(fmt::format("# === corvane limit_req {}  # rate={}r/s burst={}", location,
                         group.limit->rate, group.limit->burst));
        // The zone name must equal the one in the limit_req_zone line, so both come from the same
        // function and location. With burst=20 and nodelay, up to 20 requests above the rate are
        // served at once; those beyond get 429 in place of nginx's default 503.
        line(fmt::format("limit_req zone={} burst={} nodelay;",
                         nginx_guard::unique_limit_zone_name(location), group.limit->burst));
        line("limit_req_status 429;");
        line("# === end corvane limit_req");
    }
    return text;
}

} // namespace

std::string without_proxy_blocks(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> pairs{{
        {"# === corvane deny", "# === end corvane deny"},
        {"# === corvane allow", "# === end corvane allow"},
        {"# === corvane limit_req", "# === end corvane limit_req"},
        {"# === corvane zones", "# === end corvane zones"},
    }};
    std::string out(text);
    for (const auto& [start, end] : pairs) {
        if (contains(out, start) && contains(out, end)) {
            out = without_blocks(out, start, end);
        }
    }
    constexpr std::array<std::string_view, 4> stray{"deny ", "allow ", "limit_req ",
                                                    "limit_req_zone "};
    std::string joined;
    bool first = true;
    for (const std::string_view line : lines_of(out)) {
        const bool marker = std::any_of(stray.begin(), stray.end(), [&](std::string_view kind) {
            return contains(line, fmt::format("# === corvane {}", kind));
        });
        if (!marker) {
            // `first` decides on the separator because a leading empty line leaves `joined` empty:
            // the lines "" and "a" must become "\na".
            joined += first ? "" : "\n";
            joined += line;
            first = false;
        }
    }
    return joined;
}

Result<std::string> proxy_config_text(std::string_view current, const GuardConfig& rules) {
    if (auto checked = check_values(rules); !checked) {
        return fail(checked.error());
    }
    std::string text = without_proxy_blocks(current);

    std::map<std::string, LocationGroup> groups;
    for (const IpRule& entry : rules.blacklist) {
        groups[entry.location].blacklist.push_back(&entry);
    }
    for (const IpRule& entry : rules.whitelist) {
        groups[entry.location].whitelist.push_back(&entry);
    }
    for (const RateRule& rule : rules.rate_rules) {
        LocationGroup& group = groups[rule.path];
        if (limits_each_client(rule) && group.limit == nullptr) {
            group.limit = &rule;
        }
    }
    // A location the configuration does not declare gets nothing, not even its zone.
    std::string zones;
    for (const RateRule& rule : rules.rate_rules) {
        // Comparing addresses lets through only the rule chosen for the location: two per-client
        // rules for "/api" give one zone with the first rule's rate, since nginx accepts a zone
        // name only once.
        if (groups[rule.path].limit == &rule && nginx_guard::declares_location(text, rule.path)) {
            zones += fmt::format("    limit_req_zone $binary_remote_addr zone={}:10m rate={}r/s;\n",
                                 nginx_guard::unique_limit_zone_name(rule.path), rule.rate);
        }
    }
    if (!zones.empty()) {
        auto with_zones = nginx_guard::insert_in_http_block(
            text, fmt::format("# === corvane zones\n{}# === end corvane zones\n", zones));
        if (!with_zones) {
            return fail(with_zones.error());
        }
        text = std::move(*with_zones);
    }

    for (const auto& [location, group] : groups) {
        const std::string block = group_text(location, group);
        // A location whose rate rules are all of scope "specific" or "all", and which is in
        // neither list, has an empty block and is passed over.
        if (block.empty() || !nginx_guard::declares_location(text, location)) {
            continue;
        }
        // nginx inherits access rules from an outer level only while the location has none of its
        // own, so this check must come before the insertion.
        if (!group.blacklist.empty()) {
            if (auto inherited = nginx_guard::check_inherited_access(text, location); !inherited) {
                return fail(inherited.error());
            }
        }
        auto inserted = nginx_guard::insert_in_location(text, location, block);
        if (!inserted) {
            return fail(inserted.error());
        }
        text = std::move(*inserted);
    }
    return text;
}

} // namespace ops_commands
