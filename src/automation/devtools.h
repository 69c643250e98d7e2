#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// A blocking client of the Chrome DevTools protocol: discovery, launch or attach, tabs.
// Every operation reports failure as a text. Handles may be used from any thread.
namespace devtools {

using Json = nlohmann::json;
template <typename T> using Outcome = std::expected<T, std::string>;

class Connection;
class ChromeProcess;

struct WindowSize {
    int width = 1200;
    int height = 800;
};

struct LaunchOptions {
    bool headless = false;
    WindowSize window;
    std::uint16_t port = 9223;
    std::filesystem::path user_data_dir;
    std::vector<std::string> extra_args;
    std::filesystem::path executable; // empty: the first browser found on PATH
    // Limit of every single wait: a reply, an event, the browser becoming ready.
    std::chrono::milliseconds idle_timeout{30000};
};

// What "/json/version" on a debug port gave, or at which step it failed.
struct VersionFailure {
    enum class Step { Request, Body, Json, NoDebuggerUrl } step;
    std::string text;
};
std::expected<std::string, VersionFailure> debugger_url(std::uint16_t port,
                                                        std::chrono::milliseconds timeout);

// One tab, reached through its own flat session. The handle never closes its tab.
class Tab {
public:
    // Page.navigate; an answer with errorText fails with that text.
    Outcome<void> navigate(const std::string& url);
    // Waits until the document of the last navigation has loaded.
    Outcome<void> wait_for_navigation();
    // The script's value by value; absent for undefined (or a value with no JSON form).
    // A thrown exception fails with its description.
    Outcome<std::optional<Json>> evaluate(const std::string& script);
    Outcome<void> bring_to_front();
    Outcome<void> close();
    // Any method on the tab's session; the result object.
    Outcome<Json> call(const std::string& method, Json params = Json::object());

    const std::string& target_id() const { return target_id_; }

private:
    friend class Browser;
    Tab(std::shared_ptr<Connection> connection, std::string target_id, std::string session_id,
        std::chrono::milliseconds timeout)
        : connection_(std::move(connection)), target_id_(std::move(target_id)),
          session_id_(std::move(session_id)), timeout_(timeout) {}

    std::shared_ptr<Connection> connection_;
    std::string target_id_;
    std::string session_id_;
    std::chrono::milliseconds timeout_;
    std::string loader_id_; // of the last navigation that loads a new document
};

class Browser {
public:
    // Starts a browser and connects once "/json/version" answers on its port. When the
    // process ends before, the failure names its exit status and its last error lines.
    static Outcome<std::unique_ptr<Browser>> launch(const LaunchOptions& options);
    // Attaches to a running browser; it keeps running when this handle goes.
    static Outcome<std::unique_ptr<Browser>> connect(const std::string& debugger_url,
                                                     std::chrono::milliseconds idle_timeout);

    // A launched browser: Browser.close, a bounded wait, then SIGKILL to its process group;
    // its port and profile are free on return. An attached one only loses the connection.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    Outcome<Tab> new_tab();
    // Any method on the browser's own session.
    Outcome<Json> call(const std::string& method, Json params = Json::object());
    bool owns_process() const { return process_ != nullptr; }
    // The launched browser's process id; absent for an attached browser.
    std::optional<int> process_id() const;

private:
    Browser(std::shared_ptr<Connection> connection, std::unique_ptr<ChromeProcess> process,
            std::chrono::milliseconds timeout);

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<ChromeProcess> process_;
    std::chrono::milliseconds timeout_;
};

} // namespace devtools
