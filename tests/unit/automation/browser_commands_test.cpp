/*
 * Checks which addresses host_commands::open_in_browser passes on. The opener is a callback that
 * records the address, so no browser starts, and the log is captured to check the line written for
 * an opened address.
 */
#include "automation/host_commands.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

TEST(BrowserCommands, OnlyWebAddressesReachTheSystemBrowser) {
    // Accepted addresses arrive normalised: the scheme is in lower case and the leading space is
    // gone. Other schemes, a missing host, a space in the host and non-text arguments open
    // nothing.
    struct Case {
        nlohmann::json args;
        std::string opened; // nothing opens when empty
    } cases[] = {
        {{{"url", "https://example.com/a?b=1"}}, "https://example.com/a?b=1"},
        {{{"url", "HTTP://example.com/"}}, "http://example.com/"},
        {{{"url", " https://example.com/"}}, "https://example.com/"},
        {{{"url", "file:///etc/passwd"}}, ""},
        {{{"url", "javascript:alert(1)"}}, ""},
        {{{"url", "https://"}}, ""},
        {{{"url", "http://exa mple.com/"}}, ""},
        {{{"url", ""}}, ""},
        {{{"url", 5}}, ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::vector<std::string> opened;
        const auto reply = host_commands::open_in_browser(
            c.args, [&](const std::string& url) { opened.push_back(url); });
        // The reply is the same empty result whether or not something was opened, so a caller
        // cannot tell a refusal from it.
        EXPECT_EQ(reply, CommandResult::empty()) << c.args;
        ASSERT_EQ(opened.size(), c.opened.empty() ? 0u : 1u) << c.args;
        if (!c.opened.empty()) {
            EXPECT_EQ(opened[0], c.opened);
            EXPECT_TRUE(log.contains("在默认浏览器中打开: " + opened[0]));
        }
    }
}
