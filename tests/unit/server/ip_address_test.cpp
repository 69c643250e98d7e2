/*
 * Checks the reading of IP addresses and ranges, and of the connection text that tells where an
 * SSH session comes from. ip_address::check decides what may be used as a rule, canonical gives
 * one spelling per address, and covers tells whether a rule would hit an address.
 * ssh_source::parse supplies the client address in that same canonical spelling, and refusal words
 * the message for a rule that would block it. Most cases are tables whose failure output names the
 * input.
 */
#include "server/ip_address.h"
#include "server/ssh_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(IpAddress, TakesSingleAddressesAndRangesOfBothFamilies) {
    // Covers the ends of the accepted prefix lengths: /1 for both families, /32 for IPv4 and /128
    // for IPv6. Upper-case digits and the IPv4-mapped form are valid as well.
    for (const std::string value :
         {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0.0/8", "192.168.1.0/24", "1.2.3.4/32",
          "1.2.3.4/1", "::1", "2001:db8::1", "2001:DB8:0:0:0:0:0:1", "::ffff:192.0.2.1",
          "2001:db8::/32", "fe80::/10", "::/1", "2001:db8::1/128"}) {
        EXPECT_TRUE(ip_address::check(value).has_value()) << value;
    }
}

TEST(IpAddress, RefusesEverythingElseNamingTheValue) {
    using namespace std::string_literals;
    // Covers near misses: leading zeros in a number or prefix, signs, stray spaces, a zone name,
    // brackets and text that would add a second directive after a semicolon. A /0 range is refused
    // because it would match every address. The last entry needs the s suffix: as a plain literal
    // it would end at the zero byte and become a valid address.
    const std::vector<std::string> refused_values = {""s,
                                                     "all"s,
                                                     "unix:",
                                                     "localhost",
                                                     "1.2.3",
                                                     "1.2.3.4.5",
                                                     "256.1.1.1",
                                                     "01.2.3.4",
                                                     " 1.2.3.4",
                                                     "1.2.3.4 ",
                                                     "1.2.3.4;",
                                                     "1.2.3.4; allow all",
                                                     "1.2.3.4\n",
                                                     "0.0.0.0/0",
                                                     "::/0",
                                                     "1.2.3.4/",
                                                     "1.2.3.4/33",
                                                     "1.2.3.4/08",
                                                     "1.2.3.4/+8",
                                                     "1.2.3.4/-8",
                                                     "1.2.3.4/8/8",
                                                     "1.2.3.4/ 8",
                                                     "2001:db8::/129",
                                                     "2001:db8::/0128",
                                                     "fe80::1%eth0",
                                                     "[::1]",
                                                     "2001:db8:::1",
                                                     "/24",
                                                     "1.2.3.4\0"s};
    for (const std::string& value : refused_values) {
        const auto refused = ip_address::check(value);
        ASSERT_FALSE(refused.has_value()) << value;
        // The value is appended unchanged, even when it holds a line break or a zero byte.
        EXPECT_EQ(refused.error(), AppError::nginx("无效的 IP 地址或网段: " + value));
    }
}

TEST(IpAddress, CanonicalFormIsTheOneTheWebServerShows) {
    // The third row has two runs of two zero groups; the left one is shortened and the right one
    // written out, giving 2001:db8::1:0:0:1. Ranges and words have no canonical form and give
    // nullopt.
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"2001:db8:0::1", "2001:db8::1"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"10.0.0.0/8", std::nullopt},
        {"2001:db8::/32", std::nullopt},
        {"all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ip_address::canonical(in), out) << in;
    }
}

TEST(IpAddress, RangesCoverTheAddressesInsideThemInEitherFamilysForm) {
    const struct {
        std::string range;
        std::string address;
        bool covered;
    } cases[] = {
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.1.2.3/1", "127.255.255.255", true},
        {"10.1.2.3/1", "128.0.0.0", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        // A dual-stack server reports IPv4 clients as IPv4-mapped addresses.
        {"192.0.2.0/24", "::ffff:192.0.2.7", true},
        {"::ffff:192.0.2.0/120", "192.0.2.7", true},
        {"::/1", "127.0.0.1", true},
        {"192.0.2.0/24", "2001:db8::1", false},
        // Only a single address is ever covered; garbage never is.
        {"127.0.0.0/8", "127.0.0.0/16", false},
        {"all", "127.0.0.1", false},
        {"127.0.0.0/8", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ip_address::covers(c.range, c.address), c.covered) << c.range << " " << c.address;
    }
}

TEST(SshSource, TheClientAddressAndServerPortOfSshConnection) {
    // The text has four fields: client address, client port, server address and server port; the
    // first and last are used. A trailing line break is accepted. Port 70000 must make the whole
    // text invalid, since cut to 16 bits it would pass as 4464.
    const struct {
        std::string text;
        std::optional<std::string> address;
        std::uint16_t port;
    } cases[] = {
        {"203.0.113.5 50022 192.0.2.1 2222\n", "203.0.113.5", 2222},
        {"2001:db8:0::5 1 2001:db8::1 22", "2001:db8::5", 22},
        {"\n", std::nullopt, 0},
        {"203.0.113.5 50022 192.0.2.1", std::nullopt, 0},
        {"203.0.113.5 50022 192.0.2.1 70000", std::nullopt, 0},
        {"somewhere 50022 192.0.2.1 22", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto source = ssh_source::parse(c.text);
        // A failed parse is mapped to nullopt here and to port 0 below, so one table can hold both
        // outcomes.
        EXPECT_EQ(source ? std::optional(source->address) : std::nullopt, c.address) << c.text;
        EXPECT_EQ(source ? source->server_port : 0, c.port) << c.text;
    }
    EXPECT_EQ(ssh_source::refusal("127.0.0.1"),
              "该规则会阻断当前 SSH 连接的来源地址 127.0.0.1，已拒绝");
}

} // namespace
