#pragma once

#include "server/ssh_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Firewall rules as the page's typed operations and the firewalls themselves write them, read
// far enough to tell whether a rule would cut off the SSH session the program works through.
namespace ops_commands {

// A port target as ufw writes it: ports and "P:Q" ranges separated by commas, optionally
// followed by "/tcp" or "/udp".
struct PortTarget {
    struct Range {
        std::uint16_t first = 0;
        std::uint16_t last = 0; // equal to first for a single port
    };
    std::vector<Range> ranges;
    std::string protocol; // as written; empty when none

    bool is_list_or_range() const { return ranges.size() > 1 || ranges[0].first != ranges[0].last; }
};

std::optional<PortTarget> port_target(std::string_view text);

// Whether a deny of the source `from` (none: any source) for the ports `target` (none: every
// port) cuts off the session: the source holds its address and the ports its SSH port over tcp.
bool blocks_session(const std::optional<std::string>& from, const std::optional<PortTarget>& target,
                    const ssh_source::Source& source);

// Whether one rule as "ufw show added" lists it ("ufw deny from 10.0.0.0/8 to any port 22",
// "ufw deny 22/tcp", …) refuses the session's incoming packets. Rules for outgoing or routed
// traffic, for a source port, or for a named service other than ssh do not.
bool ufw_rule_blocks(std::string_view line, const ssh_source::Source& source);

// Whether one rich rule of firewalld ('rule family="ipv4" source address="10.0.0.0/8" port
// port="22" protocol="tcp" reject') refuses the session's packets; "source NOT address" refuses
// everyone outside the range, an ipset or MAC source is not read.
bool rich_rule_blocks(std::string_view rule, const ssh_source::Source& source);

} // namespace ops_commands
