/*
 * Reads single ufw and firewalld rules and tells whether they would refuse the SSH session
 * described by a Source. Each of the two readers first rules out what does not refuse incoming
 * traffic, then reduces the rule to an optional source and an optional port target. Both hand
 * these to blocks_session, where an absent value means "any", so a part that is present but
 * unreadable must not be passed on as absent.
 */
#include "server/firewall_rules.h"

#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/ops_call.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace ops_commands {
namespace {

using text_checks::contains;

// A port number: 1 to 65535, digits only, no leading zero.
std::optional<std::uint16_t> port_number(std::string_view text) {
    // The length limit keeps the number small before it is parsed: "70000" passes here and fails
    // the range check below, while "0" and "022" stop at the leading zero.
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto value = unsigned_decimal(text);
    if (!value || *value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

// ufw's own limit: at most 15 ports in one rule, a range counting as two.
constexpr size_t max_port_slots = 15;

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    size_t start = line.find_first_not_of(" \t");
    while (start != std::string_view::npos) {
        // At the last word `end` is npos: substr then takes the rest, and the next search from
        // npos finds nothing, which ends the loop.
        const size_t end = line.find_first_of(" \t", start);
        words.emplace_back(line.substr(start, end - start));
        start = line.find_first_not_of(" \t", end);
    }
    return words;
}

// The text of key="…" in a firewalld rich rule; nothing without it.
std::optional<std::string> rich_value(std::string_view rule, std::string_view key) {
    // The key may span words: "source address" does not match a destination's address. The first
    // match in the rule wins.
    const std::string opening = fmt::format("{}=\"", key);
    const size_t at = rule.find(opening);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t start = at + opening.size();
    const size_t end = rule.find('"', start);
    // Without a closing quote the value runs to the end of the rule.
    return std::string(rule.substr(start, end == std::string_view::npos ? end : end - start));
}

} // namespace

std::optional<PortTarget> port_target(std::string_view text) {
    PortTarget target;
    if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
        target.protocol = text.substr(slash + 1);
        if (target.protocol != "tcp" && target.protocol != "udp") {
            return std::nullopt;
        }
        text = text.substr(0, slash);
    }
    size_t slots = 0;
    size_t start = 0;
    // "<=" gives empty text, and the place after a trailing comma, one more round with an empty
    // item, which port_number refuses. A returned target therefore has at least one range, which
    // is_list_or_range relies on when it reads ranges[0].
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const size_t colon = item.find(':');
        const auto first = port_number(item.substr(0, colon));
        const auto last =
            colon == std::string_view::npos ? first : port_number(item.substr(colon + 1));
        // A range has to rise: "90:80" and "80:80" are both refused.
        if (!first || !last || *last < *first ||
            (colon != std::string_view::npos && *last == *first)) {
            return std::nullopt;
        }
        target.ranges.push_back({*first, *last});
        // "80,443,8000:8100" uses 1 + 1 + 2 = 4 slots.
        slots += *first == *last ? 1 : 2;
        start = comma + 1;
    }
    if (slots > max_port_slots) {
        return std::nullopt;
    }
    return target;
}

bool blocks_session(const std::optional<std::string>& from, const std::optional<PortTarget>& target,
                    const ssh_source::Source& source) {
    // A source that covers() cannot read counts as not holding the session.
    if (from && !ip_address::covers(*from, source.address)) {
        return false;
    }
    if (!target) {
        return true;
    }
    // An empty protocol goes on to the port test, as it includes tcp.
    if (target->protocol == "udp") {
        return false;
    }
    return std::any_of(target->ranges.begin(), target->ranges.end(), [&](const auto& range) {
        return range.first <= source.server_port && source.server_port <= range.last;
    });
}

bool ufw_rule_blocks(std::string_view line, const ssh_source::Source& source) {
    std::vector<std::string> words = words_of(line);
    size_t i = 1; // after "ufw"
    if (i < words.size() && words[i] == "prepend") {
        ++i;
    } else if (i + 1 < words.size() && words[i] == "insert") {
        // Skips "insert" and its position: in "ufw insert 1 deny 22" the action is word 3.
        i += 2;
    }
    if (i >= words.size() || (words[i] != "deny" && words[i] != "reject")) {
        return false;
    }
    ++i;
    if (i < words.size() && (words[i] == "out" || words[i] == "route")) {
        return false;
    }
    if (i < words.size() && words[i] == "in") {
        ++i;
        if (i + 1 < words.size() && words[i] == "on") {
            i += 2;
        }
    }
    std::string from = "any";
    std::string ports;
    std::string protocol;
    if (i < words.size() && words[i] != "from" && words[i] != "to" && words[i] != "proto") {
        // The short form: a port, a port list or a service for every source.
        ports = words[i] == "ssh" ? "22/tcp" : words[i];
    } else {
        // "port" belongs to the address before it, so the loop remembers which side it is on. The
        // bound i + 1 guarantees that each keyword has a word after it to consume; words it does
        // not know are passed over.
        std::string_view side;
        for (; i + 1 < words.size(); ++i) {
            if (words[i] == "from" || words[i] == "to") {
                side = words[i];
                if (side == "from") {
                    from = words[++i];
                } else {
                    // The destination address is skipped without being compared with the server's.
                    ++i;
                }
            } else if (words[i] == "port" && side == "to") {
                ports = words[++i];
            } else if (words[i] == "port" && side == "from") {
                return false; // a source port: never the session's
            } else if (words[i] == "proto") {
                protocol = words[++i];
            }
        }
    }
    // A "proto" word is settled here and not copied into the target, whose own protocol comes only
    // from a "/tcp" or "/udp" suffix.
    if (!protocol.empty() && protocol != "tcp" && protocol != "any") {
        return false;
    }
    std::optional<PortTarget> target;
    if (!ports.empty()) {
        target = port_target(ports);
        if (!target) {
            return false; // a service other than ssh
        }
    }
    // "any" is not an address that covers() could read, so it has to become an absent source;
    // passed as text it would match nobody.
    const bool anywhere = from == "any" || from.starts_with("Anywhere");
    return blocks_session(anywhere ? std::nullopt : std::optional(from), target, source);
}

bool rich_rule_blocks(std::string_view rule, const ssh_source::Source& source) {
    const std::vector<std::string> words = words_of(rule);
    const bool refusing = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word == "drop" || word == "reject" || word.starts_with("reject");
    });
    if (!refusing) {
        return false;
    }
    // Stays empty when the rule names neither a service nor a port, and then stands for every
    // port.
    std::optional<PortTarget> target;
    if (const auto service = rich_value(rule, "service name")) {
        if (*service != "ssh") {
            return false;
        }
        target = port_target("22");
    } else if (auto port = rich_value(rule, "port port")) {
        // Ranges come with a hyphen here, while port_target reads a colon: "20-25" becomes
        // "20:25".
        std::replace(port->begin(), port->end(), '-', ':');
        target = port_target(*port);
        // Returning here keeps an unreadable port from passing as an empty target, which would
        // mean every port.
        if (!target) {
            return false;
        }
        const auto protocol = rich_value(rule, "protocol");
        if (protocol && *protocol != "tcp") {
            return false;
        }
    }
    // "source NOT address=…" refuses everyone outside the range.
    if (const auto outside = rich_value(rule, "source NOT address")) {
        // The source is already decided by the negated test, so only the ports are left for
        // blocks_session. A range that covers() cannot read counts as not holding the session,
        // which makes the rule a refusing one.
        return !ip_address::covers(*outside, source.address) &&
               blocks_session(std::nullopt, target, source);
    }
    const auto from = rich_value(rule, "source address");
    if (!from && contains(rule, "source ")) {
        return false; // an ipset or a MAC address: nothing this check can read
    }
    return blocks_session(from, target, source);
}

} // namespace ops_commands
