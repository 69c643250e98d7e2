#pragma once

#include "automation/ai_cdp.h"
#include "automation/chrome_bridge.h"
#include "core/command_result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

// The web console's own commands for the system browser and for its Chrome. Each runs on the
// calling thread until it is done; the Chrome commands wait while Chrome starts or a page
// loads, so the web console calls them on a worker.
namespace host_commands {

using Json = nlohmann::json;

// Opens an address in the system's default browser (app::open_external_url in the program).
using UrlOpener = std::function<void(const std::string& url)>;

// The web console's Chrome: the bridge in use (or none) and its debug port (0 without one).
struct ChromeHandles {
    std::unique_ptr<ChromeBridge>& bridge;
    std::uint16_t& port;
};

// How the Chrome commands reach Chrome; the defaults are the program's.
struct ChromeCommandSetup {
    ChromeBridgeSettings bridge;
    AiSiteUrls sites;
    std::filesystem::path profile_dir; // empty: chrome_profile::default_dir()
    std::chrono::milliseconds pause_before_launch{500};
    std::chrono::milliseconds login_check_wait{1500};
};

// open_external_window, open_url_in_webview and open_client_popup: an http or https address
// goes to the opener; any other is logged and left closed. The reply is "{}" in every case.
CommandResult open_in_browser(const Json& args, const UrlOpener& opener);

// Releases the bridge held, then attaches to Chrome on the debug port or launches one.
// Something else listening on the port is reported and left alone.
CommandResult regression_ensure_chrome(ChromeHandles chrome, const ChromeCommandSetup& setup);

// Loads the site's chat page in a new tab, runs the login check and closes the tab.
CommandResult regression_check_login_cdp(const Json& args, ChromeHandles chrome,
                                         const ChromeCommandSetup& setup);

// Opens the site's login page in a new tab, in front, and leaves it open for the user.
CommandResult regression_open_login_cdp(const Json& args, ChromeHandles chrome,
                                        const ChromeCommandSetup& setup);

// Releases the bridge held (closing a Chrome the program launched).
CommandResult regression_close_chrome(ChromeHandles chrome);

} // namespace host_commands
