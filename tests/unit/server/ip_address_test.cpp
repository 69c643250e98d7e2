#include "server/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(IpAddress, TakesSingleAddressesAndRangesOfBothFamilies) {
    for (const std::string value :
         {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0.0/8", "192.168.1.0/24", "1.2.3.4/32",
          "1.2.3.4/1", "::1", "2001:db8::1", "2001:DB8:0:0:0:0:0:1", "::ffff:192.0.2.1",
          "2001:db8::/32", "fe80::/10", "::/1", "2001:db8::1/128"}) {
        EXPECT_TRUE(ip_address::check(value).has_value()) << value;
    }
}

TEST(IpAddress, RefusesEverythingElseNamingTheValue) {
    using namespace std::string_literals;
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
        EXPECT_EQ(refused.error(), AppError::nginx("无效的 IP 地址或网段: " + value));
    }
}

TEST(IpAddress, CanonicalFormIsTheOneTheWebServerShows) {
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

} // namespace
