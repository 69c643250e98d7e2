#pragma once

#include "core/poster.h"
#include "settings/version_checker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace app {

// The process-wide start-up check switch (on until start-up copies the setting into it).
// Written on the UI thread, read once by the start-up check.
std::atomic<bool>& startup_check_enabled();

struct StartupUpdateCheck {
    Poster post;
    // Runs on the UI thread with the newly published version: opens the update prompt.
    std::function<void(const std::string& version)> show_update_prompt;
    std::chrono::milliseconds wait{10000};
    VersionChecker checker{};
    std::chrono::milliseconds request_timeout = version_checker::request_timeout;
};

// Body of the start-up update-check thread: waits, reads the switch, checks once and posts
// the prompt for a new version. Failures are logged and otherwise ignored.
void run_startup_update_check(const StartupUpdateCheck& check);

} // namespace app
