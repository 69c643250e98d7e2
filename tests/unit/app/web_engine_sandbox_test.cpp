/*
 * Checks when the web console refuses to open for a process running as root. The rows set or unset
 * two environment variables and ask app::web_engine_refusal(), where an empty optional means no
 * objection and a value is the message for the user.
 */
#include "app/web_console/web_engine_sandbox.h"

#include "support/root_only.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

// As root, the engine starts only with its sandbox switched off, by either of its two switches.
TEST(WebEngineSandbox, AsRootTheEngineStartsOnlyWithTheSandboxSwitchedOff) {
    // The refused rows hold for root, so the test stops here with the helper's message unless that
    // is empty.
    ASSERT_EQ(root_needed("Asking whether the engine starts as root"), "");
    struct Case {
        std::optional<std::string> disable;
        std::optional<std::string> flags;
        bool refused;
    };
    // The flags are split at spaces and compared by whole switch name: one or two dashes and an
    // added "=1" still match, but --no-sandboxes does not.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"1", std::nullopt, false},
        {"0", std::nullopt, false}, // the engine asks only whether it is set
        {"", std::nullopt, false},
        {std::nullopt, "--no-sandbox", false},
        {std::nullopt, "  --disable-gpu   --no-sandbox ", false},
        {std::nullopt, "-no-sandbox", false},
        {std::nullopt, "--no-sandbox=1", false},
        {std::nullopt, "--no-sandboxes --disable-gpu", true},
        {std::nullopt, "--disable-setuid-sandbox", true},
        {std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disable.value_or("(unset)") + " / " + c.flags.value_or("(unset)"));
        // Both objects must be alive during the call below. Being local to the loop body, they end
        // before the next row sets its own values; nullopt means unset, which differs from "".
        ScopedEnvironment disable("QTWEBENGINE_DISABLE_SANDBOX", c.disable);
        ScopedEnvironment flags("QTWEBENGINE_CHROMIUM_FLAGS", c.flags);
        const auto refusal = app::web_engine_refusal();
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_TRUE(refusal->starts_with("无法打开网页控制台：程序正以 root 身份运行"));
            EXPECT_NE(refusal->find("请以普通用户身份启动本程序"), std::string::npos);
            EXPECT_NE(refusal->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos);
        }
    }
}
