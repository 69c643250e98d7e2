#include "automation/host_commands.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

TEST(BrowserCommands, OnlyWebAddressesReachTheSystemBrowser) {
    struct Case {
        nlohmann::json args;
        bool opened;
    } cases[] = {
        {{{"url", "https://example.com/a?b=1"}}, true},
        {{{"url", "HTTP://example.com/"}}, true},
        {{{"url", "file:///etc/passwd"}}, false},
        {{{"url", "javascript:alert(1)"}}, false},
        {{{"url", " https://example.com/"}}, false},
        {{{"url", ""}}, false},
        {{{"url", 5}}, false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::vector<std::string> opened;
        const auto reply = host_commands::open_in_browser(
            c.args, [&](const std::string& url) { opened.push_back(url); });
        EXPECT_EQ(reply, CommandResult::empty()) << c.args;
        ASSERT_EQ(opened.size(), c.opened ? 1u : 0u) << c.args;
        if (c.opened) {
            EXPECT_EQ(opened[0], c.args["url"]);
            EXPECT_TRUE(log.contains("在默认浏览器中打开: " + opened[0]));
        }
    }
}
