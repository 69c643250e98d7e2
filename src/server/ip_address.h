#pragma once

#include "core/error.h"

#include <optional>
#include <string>
#include <string_view>

// The one address check for every value that ends up in an allow or deny line, a firewall
// rule or a rate-limit target: one IPv4 or IPv6 address, or a CIDR range of one.
namespace ip_address {

// One address as inet_pton reads it (IPv4 dotted quad or IPv6 text, no zone, no brackets),
// optionally followed by "/" and a decimal prefix length without sign or leading zero, from 1
// to 32 (IPv4) or 128 (IPv6). "all", prefix 0 and anything else are refused with an Nginx
// error that names the value.
VoidResult check(std::string_view text);

// One address (no range) in the form inet_ntop writes it ("2001:db8:0::1" gives
// "2001:db8::1"), the way the web server shows a client address; nothing for a range or
// anything else.
std::optional<std::string> canonical(std::string_view text);

// Whether `range` (an address or a CIDR range, as check() takes it) holds `address` (one
// address). An IPv4 address written as an IPv4-mapped IPv6 address ("::ffff:192.0.2.1"), as a
// dual-stack server reports its IPv4 clients, counts as that IPv4 address on either side.
bool covers(std::string_view range, std::string_view address);

} // namespace ip_address
