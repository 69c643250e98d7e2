/*
 * Runs a table of texts through the web address parser and checks the host and the normalized
 * address it returns. Accepted texts are tidied: surrounding blanks and control characters go,
 * tabs and line breaks inside vanish, the scheme is lowercased, and backslashes before the query
 * become slashes. The yes-or-no check must agree with the parser on each row.
 */
#include "core/web_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// What the browsers' URL rules make of each text for the two web schemes: the host, or no web
// address at all.
TEST(WebAddress, TakesAbsoluteHttpAndHttpsAddressesWithAHostAndNothingElse) {
    // Ports are tried at the limit: 65535 passes and 65536 does not. Host letters keep their case,
    // as "Site.test" shows, although the scheme is lowercased. A percent escape in a host is
    // refused when it stands for a blank, just like the blank itself.
    const struct {
        std::string text;
        std::optional<std::string> host; // none: not a web address
        // Defaults to empty so that rows for refused texts can leave it out; it is compared only
        // when parsing succeeds.
        std::string href = {};
    } cases[] = {
        {"https://site.test/a?b=1#c", "site.test", "https://site.test/a?b=1#c"},
        {"HTTP://Site.test:8080", "Site.test", "http://Site.test:8080"},
        {" \x01https://site.test/x\t ", "site.test", "https://site.test/x"},
        {"ht\ntp://site.test/", "site.test", "http://site.test/"},
        {"http:site.test", "site.test", "http://site.test"},
        {"https:\\\\site.test\\a\\b?c\\d", "site.test", "https://site.test/a/b?c\\d"},
        {"http://user:pw@site.test/", "site.test", "http://user:pw@site.test/"},
        {"http://[::1]:9/", "[::1]", "http://[::1]:9/"},
        {"http://127.0.0.1:65535", "127.0.0.1", "http://127.0.0.1:65535"},
        {"https://例子.测试/路径", "例子.测试", "https://例子.测试/路径"},
        // A prefix alone makes no address.
        {"http://", std::nullopt},
        {"https:///?x", std::nullopt},
        {"https://#top", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://user@/", std::nullopt},
        {"http://site.test:65536/", std::nullopt},
        {"http://site.test:8o/", std::nullopt},
        {"http://exa mple.test/", std::nullopt},
        {"http://exa%20mple.test/", std::nullopt},
        {"http://a<b.test/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://[::1]x/", std::nullopt},
        {"http://[not:v6]/", std::nullopt},
        // Other schemes, and texts that only look like a web address.
        {"javascript:alert(1)", std::nullopt},
        {"java\tscript:alert(1)", std::nullopt},
        {"httpx://site.test", std::nullopt},
        {"ftp://site.test", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"data:text/html,x", std::nullopt},
        {"/relative", std::nullopt},
        {"//site.test/protocol-relative", std::nullopt},
        {"site.test", std::nullopt},
        {":http://site.test", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& each : cases) {
        const auto parsed = web_address::parse(each.text);
        // Has to stop the test on a mismatch, because *each.host below may be read only when both
        // sides hold a value.
        ASSERT_EQ(parsed.has_value(), each.host.has_value()) << each.text;
        EXPECT_EQ(web_address::is_web_address(each.text), each.host.has_value()) << each.text;
        if (parsed) {
            EXPECT_EQ(parsed->host, *each.host) << each.text;
            EXPECT_EQ(parsed->href, each.href) << each.text;
        }
    }
}
