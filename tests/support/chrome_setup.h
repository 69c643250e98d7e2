#pragma once

#include "automation/host_commands.h"
#include "support/chromium.h"

#include <chrono>
#include <cstdint>

// How the tests let the Chrome commands and the regression workers reach Debian's chromium:
// headless with the tests' flags on `port`, the tests' limits for a busy machine, short
// pauses and prompt waits, and `sites` for the AI chat sites.
inline host_commands::ChromeCommandSetup headless_chrome_setup(std::uint16_t port,
                                                               AiSiteUrls sites) {
    using namespace std::chrono_literals;
    host_commands::ChromeCommandSetup setup;
    setup.bridge.headless = true;
    setup.bridge.port = port;
    for (auto& flag : headless_test_flags()) {
        setup.bridge.extra_args.push_back(flag);
    }
    setup.bridge.discovery_timeout = 2s;
    setup.bridge.idle_timeout = slow_machine_limit;
    setup.bridge.waits = {1ms, 1ms, 1ms, 20ms, 1ms, 200};
    setup.sites = std::move(sites);
    setup.pause_before_launch = 1ms;
    setup.login_check_wait = 1ms;
    return setup;
}
