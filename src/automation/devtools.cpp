/*
 * Drives a browser and its tabs with DevTools calls over one shared Connection. A Browser comes
 * from launch, which starts a process and asks its debug port until it answers, or from connect,
 * which leaves process_ null. new_tab creates a target, attaches a session and switches on page
 * events; a Tab's navigate and wait_for_navigation then pair a load event with its navigation
 * through the loader id. Page calls carry the tab's session id, browser-wide ones an empty id, and
 * failures travel back as text.
 */
#include "automation/devtools.h"

#include "automation/chrome_process.h"
#include "automation/devtools_connection.h"
#include "automation/devtools_message.h"
#include "core/strict_json.h"
#include "settings/http_client.h"

#include <thread>

namespace devtools {
namespace {

using namespace std::chrono_literals;

// How long a launched browser may take to close by itself before its group is killed.
constexpr auto close_grace = 3s;

std::string version_address(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/json/version";
}

} // namespace

std::expected<std::string, VersionFailure> debugger_url(std::uint16_t port,
                                                        std::chrono::milliseconds timeout) {
    using Step = VersionFailure::Step;
    http_client::Limits limits;
    limits.connect = timeout;
    limits.total = timeout;
    const auto body = http_client::get(version_address(port), limits);
    if (!body) {
        // Step tells a reply that broke off while being read from a request that failed at another
        // stage, so that ChromeBridge::connect can word them differently.
        const Step step =
            body.error().stage == http_client::Failure::Stage::read ? Step::Body : Step::Request;
        return std::unexpected(VersionFailure{step, body.error().text});
    }
    const auto version = strict_json::parse_value(*body);
    if (!version) {
        return std::unexpected(VersionFailure{Step::Json, version.error().message()});
    }
    auto url = fields::text(*version, "webSocketDebuggerUrl");
    if (!url) {
        return std::unexpected(VersionFailure{Step::NoDebuggerUrl, "webSocketDebuggerUrl"});
    }
    return std::move(*url);
}

Outcome<void> Tab::navigate(const std::string& url) {
    auto result = connection_->call("Page.navigate", {{"url", url}}, session_id_, timeout_);
    if (!result) {
        return std::unexpected(result.error());
    }
    // An unreachable address still gives a successful reply to Page.navigate, with the reason in
    // errorText, so checking the call alone would miss it.
    if (auto error = fields::text(*result, "errorText"); error && !error->empty()) {
        return std::unexpected(std::move(*error));
    }
    // A navigation within the same document has no loader and nothing to wait for.
    loader_id_ = fields::text(*result, "loaderId").value_or("");
    return {};
}

Outcome<void> Tab::wait_for_navigation() {
    if (loader_id_.empty()) {
        return {};
    }
    // Emptying the field makes a second wait without a new navigation return at once, instead of
    // waiting for an event that has already been used.
    const std::string loader = std::exchange(loader_id_, std::string());
    auto event = connection_->next_event(
        session_id_,
        [&](const Json& message) {
            // The loader id must match: a load event of an embedded frame or of the about:blank
            // the tab began with belongs to another loader and must not end the wait.
            if (fields::text(message, "method") != "Page.lifecycleEvent") {
                return false;
            }
            const Json* params = fields::object(message, "params");
            return params != nullptr && fields::text(*params, "name") == "load" &&
                   fields::text(*params, "loaderId") == loader;
        },
        timeout_);
    if (!event) {
        return std::unexpected(event.error());
    }
    return {};
}

Outcome<std::optional<Json>> Tab::evaluate(const std::string& script) {
    // returnByValue asks for the result as JSON rather than as a handle to an object in the page.
    // awaitPromise is not set, so a promise is not waited for: the script has to produce its
    // answer synchronously.
    auto result =
        connection_->call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}},
                          session_id_, timeout_);
    if (!result) {
        return std::unexpected(result.error());
    }
    // A script that throws still gets a successful reply, with the exception described inside it.
    // The exception's description is preferred over the short text, which is often just
    // "Uncaught".
    if (const Json* details = fields::member(*result, "exceptionDetails")) {
        std::string text = fields::text(*details, "text").value_or("Uncaught");
        if (const Json* exception = fields::object(*details, "exception")) {
            text = fields::text(*exception, "description").value_or(text);
        }
        return std::unexpected(text);
    }
    const Json* remote = fields::object(*result, "result");
    const Json* value = remote != nullptr ? fields::member(*remote, "value") : nullptr;
    // The order of the tests matters: a non-null value implies that remote is non-null, so *remote
    // is read only then. The empty optional reports a script that ran but returned nothing.
    if (value == nullptr || fields::text(*remote, "type") == "undefined") {
        return std::optional<Json>();
    }
    // value points to const, so the same element is reached again through result, which can be
    // moved from.
    return std::optional<Json>(std::move((*result)["result"]["value"]));
}

Outcome<void> Tab::bring_to_front() {
    auto result = call("Page.bringToFront");
    if (!result) {
        return std::unexpected(result.error());
    }
    return {};
}

Outcome<void> Tab::close() {
    // The session is unwatched first, and so also when the close call fails. The call itself goes
    // to the browser, with an empty session id, because it ends the tab's own session.
    connection_->unwatch(session_id_);
    auto result = connection_->call("Target.closeTarget", {{"targetId", target_id_}}, "", timeout_);
    if (!result) {
        return std::unexpected(result.error());
    }
    return {};
}

Outcome<Json> Tab::call(const std::string& method, Json params) {
    return connection_->call(method, std::move(params), session_id_, timeout_);
}

Browser::Browser(std::shared_ptr<Connection> connection, std::unique_ptr<ChromeProcess> process,
                 std::chrono::milliseconds timeout)
    : connection_(std::move(connection)), process_(std::move(process)), timeout_(timeout) {}

Browser::~Browser() {
    if (process_) {
        // Asked politely first, so the profile is written back; the wait is bounded.
        connection_->call("Browser.close", Json::object(), "",
                          std::min<std::chrono::milliseconds>(timeout_, close_grace));
        // Neither the reply above nor this result is checked: a browser that is still running
        // after the grace period is killed by the reset below.
        process_->wait_exit(close_grace);
    }
    // Closed explicitly because tabs share ownership of the connection and may outlive the
    // browser. It has to come after Browser.close, which still needs it.
    connection_->close();
    process_.reset(); // kills what is left of the group and reaps the browser
}

Outcome<std::unique_ptr<Browser>> Browser::launch(const LaunchOptions& options) {
    const auto executable =
        options.executable.empty() ? find_browser_on_path() : options.executable;
    if (executable.empty()) {
        return std::unexpected(std::string("在 PATH 中找不到 Chrome 或 Chromium"));
    }
    std::vector<std::string> arguments{
        "--remote-debugging-port=" + std::to_string(options.port),
        "--user-data-dir=" + options.user_data_dir.string(),
        "--window-size=" + std::to_string(options.window.width) + "," +
            std::to_string(options.window.height),
        "--no-first-run",
        "--no-default-browser-check",
    };
    if (options.headless) {
        arguments.push_back("--headless=new");
    }
    arguments.insert(arguments.end(), options.extra_args.begin(), options.extra_args.end());
    arguments.push_back("about:blank");

    auto process = ChromeProcess::start(executable, arguments);
    if (!process) {
        return std::unexpected(process.error());
    }
    // From here on an error return destroys process, whose destructor kills the group, so a failed
    // launch does not leave the started browser running.
    const auto deadline = std::chrono::steady_clock::now() + options.idle_timeout;
    while (true) {
        // Checked before the port, so a browser that quits at once is reported with its status and
        // last error lines rather than after the full timeout.
        if (const auto status = (*process)->exit_status()) {
            std::string text = "Chrome 进程已退出（" + *status + "）";
            if (const auto lines = (*process)->last_error_lines(); !lines.empty()) {
                text += ":\n" + lines;
            }
            return std::unexpected(text);
        }
        // A failure here is taken as "not ready yet" and tried again after 50 ms. The 1 s limit
        // lets the exit and deadline checks come round regularly; the last try can overrun the
        // deadline by about that much.
        if (auto url = debugger_url(options.port, 1s)) {
            auto connection = Connection::open(*url, options.idle_timeout);
            if (!connection) {
                return std::unexpected(connection.error());
            }
            return std::unique_ptr<Browser>(
                new Browser(std::move(*connection), std::move(*process), options.idle_timeout));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected("Chrome 未在 " +
                                   std::to_string(options.idle_timeout.count() / 1000) +
                                   " 秒内打开调试端口 " + std::to_string(options.port));
        }
        std::this_thread::sleep_for(50ms);
    }
}

Outcome<std::unique_ptr<Browser>> Browser::connect(const std::string& url,
                                                   std::chrono::milliseconds idle_timeout) {
    auto connection = Connection::open(url, idle_timeout);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    return std::unique_ptr<Browser>(new Browser(std::move(*connection), nullptr, idle_timeout));
}

Outcome<Tab> Browser::new_tab() {
    auto created = call("Target.createTarget", {{"url", "about:blank"}});
    if (!created) {
        return std::unexpected(created.error());
    }
    const auto target_id = fields::text(*created, "targetId");
    if (!target_id) {
        return std::unexpected(std::string("Target.createTarget 的回复缺少 targetId"));
    }
    const std::string& target = *target_id;
    // With flatten, the session's messages travel over this same connection, marked with their
    // session id.
    auto attached = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    if (!attached) {
        // The target already exists, so a failure from this point on has to close it, or a blank
        // tab would stay open in the browser.
        call("Target.closeTarget", {{"targetId", target}});
        return std::unexpected(attached.error());
    }
    const auto session_id = fields::text(*attached, "sessionId");
    if (!session_id) {
        call("Target.closeTarget", {{"targetId", target}});
        return std::unexpected(std::string("Target.attachToTarget 的回复缺少 sessionId"));
    }
    Tab tab(connection_, target, *session_id, timeout_);
    // Registered ahead of the enabling calls, so that the session is already watched when its
    // events begin.
    connection_->watch(tab.session_id_);
    for (const auto& [method, params] :
         {std::pair<std::string, Json>{"Page.enable", Json::object()},
          {"Page.setLifecycleEventsEnabled", {{"enabled", true}}}}) {
        // Lifecycle events are off until requested; without them wait_for_navigation would find no
        // load event and run into its timeout.
        if (auto enabled = tab.call(method, params); !enabled) {
            tab.close();
            return std::unexpected(enabled.error());
        }
    }
    return tab;
}

std::optional<int> Browser::process_id() const {
    // An attached browser has no process of ours, hence no id to give.
    if (!process_) {
        return std::nullopt;
    }
    return process_->pid();
}

Outcome<Json> Browser::call(const std::string& method, Json params) {
    return connection_->call(method, std::move(params), "", timeout_);
}

} // namespace devtools
