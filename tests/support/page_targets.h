#pragma once

#include "automation/chrome_bridge.h"

#include <chrono>
#include <thread>

// The page targets of the bridge's browser, from Target.getTargets.
inline int page_targets(ChromeBridge& bridge) {
    auto targets = bridge.with_browser(
        [](devtools::Browser& browser) { return browser.call("Target.getTargets"); });
    int pages = 0;
    for (const auto& target : targets.value().at("targetInfos")) {
        pages += target.at("type") == "page";
    }
    return pages;
}

// A closed tab leaves the browser's list shortly after the close is answered: looks for a
// few seconds until the count is `expected` and returns the last count seen.
inline int settled_page_targets(ChromeBridge& bridge, int expected) {
    int pages = page_targets(bridge);
    for (int tries = 0; pages != expected && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pages = page_targets(bridge);
    }
    return pages;
}
