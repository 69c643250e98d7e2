#pragma once

#include "automation/devtools.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

// The waits of a prompt session, in the order they happen.
struct PromptSessionWaits {
    std::chrono::milliseconds after_navigation{1500};
    std::chrono::milliseconds after_fill{1000};
    std::chrono::milliseconds after_send{1000};
    std::chrono::milliseconds before_each_poll{1500};
    std::chrono::milliseconds before_extract{1000};
    int most_polls = 200;
};

// How the bridge starts and reaches Chrome. The defaults are the program's; only tests
// change them (headless, --no-sandbox, a free port, short waits).
struct ChromeBridgeSettings {
    bool headless = false;
    devtools::WindowSize window{1200, 800};
    std::uint16_t port = 9223;
    std::vector<std::string> extra_args{"--disable-extensions",
                                        "--disable-component-extensions-with-background-pages"};
    std::filesystem::path executable; // empty: found on PATH
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds discovery_timeout{5000};
    PromptSessionWaits waits;
};

// Why Chrome could not be started, as far as the user can act on it.
enum class LaunchTrouble {
    not_installed, // no browser found
    as_root,       // the program runs as root: Chrome refuses that while its sandbox is on
    other,         // it exited or never opened its debug port
};

// What the user is told when Chrome could not be started: one sentence saying what to do (the
// browser's own words go to the log).
std::string launch_failure_text(LaunchTrouble trouble, std::uint16_t port);

// The program's handle on a local Chrome driven over the DevTools protocol: one it launched
// (and closes when released) or one it attached to (which keeps running).
class ChromeBridge {
public:
    using Json = nlohmann::json;

    static std::expected<std::unique_ptr<ChromeBridge>, std::string>
    launch(const std::filesystem::path& profile_dir, const ChromeBridgeSettings& settings = {});

    static std::expected<std::unique_ptr<ChromeBridge>, std::string>
    connect(std::uint16_t port, const ChromeBridgeSettings& settings = {});

    // Logs "[ChromeBridge] 关闭 Chrome" and releases the browser.
    ~ChromeBridge();
    ChromeBridge(const ChromeBridge&) = delete;
    ChromeBridge& operator=(const ChromeBridge&) = delete;

    // Opens a tab on the chat page, runs the four scripts in the fixed rhythm and closes
    // the tab on every path; the extract script's value, or a message.
    std::expected<Json, std::string> run_session(const std::string& url, const std::string& fill_js,
                                                 const std::string& send_js,
                                                 const std::string& poll_js,
                                                 const std::string& extract_js);

    // Runs `work` on the browser under the bridge's lock (sessions wait for it).
    std::expected<Json, std::string>
    with_browser(const std::function<std::expected<Json, std::string>(devtools::Browser&)>& work);

    const ChromeBridgeSettings& settings() const { return settings_; }

private:
    ChromeBridge(std::unique_ptr<devtools::Browser> browser, ChromeBridgeSettings settings)
        : browser_(std::move(browser)), settings_(std::move(settings)) {}

    std::expected<Json, std::string> run_steps(devtools::Tab& tab, const std::string& url,
                                               const std::string& fill_js,
                                               const std::string& send_js,
                                               const std::string& poll_js,
                                               const std::string& extract_js);

    std::mutex mutex_;
    std::unique_ptr<devtools::Browser> browser_;
    ChromeBridgeSettings settings_;
};
