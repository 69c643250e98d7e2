#pragma once

#include "app/app_state.h"
#include "app/web_console/web_console_host.h"
#include "console/host_routes.h"
#include "console/ipc_channel.h"

#include <QImage>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;

// The web console as the program runs it, for page tests: the real main window and
// application state on a database file in a folder of the test's own, the real view in the
// window's holder (offscreen), the real handlers, with hooks to watch and steer the pages.
// Needs a live UiPlatform. Single command handlers, or the whole operations handler, can be
// replaced through routes() at any time, so a page can be tested before its host command lands.
class WebConsoleHarness {
public:
    explicit WebConsoleHarness(std::filesystem::path base_dir);
    ~WebConsoleHarness();

    WebConsoleHarness(const WebConsoleHarness&) = delete;
    WebConsoleHarness& operator=(const WebConsoleHarness&) = delete;

    // Where commands go; edits take effect at the next message.
    webview::CommandRoutes& routes() { return *routes_; }
    // Builds the host commands anew over `setup` (how Chrome and its chat sites are reached,
    // the workers' limits); addresses for the system browser still end in opened().
    void use_host_setup(webview::HostSetup setup);

    // The tabs, as a click would open them; true once our document is ready and, for a newly
    // loaded one, the database commands it sent at start-up are answered.
    bool open_seo(int timeout_ms = 30000);
    bool open_ops(int timeout_ms = 30000);
    // Waits until every message the page sent so far has been handled and every database
    // command among them answered (the page helpers' settled()).
    bool settle(int timeout_ms = 15000);
    void open_native();
    // Waits until our document has loaded and announced itself.
    bool wait_for_document(int timeout_ms = 30000);

    struct Evaluation {
        bool ok = false;
        nlohmann::json value; // the body's return value (awaited when a promise)
        std::string error;    // the exception's message
    };
    // Runs `body` as the body of an async function in the page and waits for its outcome.
    Evaluation eval(const std::string& body, int timeout_ms = 15000);
    // Starts `body` the same way without waiting (a body that opens a dialog waits for its
    // answer); finish() waits for the outcome of what start() returned.
    int start(const std::string& body);
    Evaluation finish(int started, int timeout_ms = 15000);

    // Lets the main frame leave our pages (the program keeps it on them).
    void set_navigation_guard(bool on);

    // The pages' dialogs, as the program shows them over the page (PageDialog.qml).
    struct Dialog {
        std::string title;
        std::string text;
        std::vector<std::string> buttons; // the labels of its buttons, left to right
        std::optional<std::string> input; // a prompt's text field, as it reads now
        bool operator==(const Dialog&) const = default;
    };
    // How a dialog is answered once it opens while the test runs: its title and text are
    // recorded and its button is pressed with a mouse click, or it is left open for the test.
    enum class DialogAnswer { Accept, Cancel, Leave };
    void answer_dialogs(DialogAnswer answer) { dialog_answer_ = answer; }
    // The dialog open over the page in front, as it reads now.
    std::optional<Dialog> open_dialog();
    bool wait_for_dialog(int timeout_ms = 10000);
    // Whether the keyboard focus is inside the open dialog.
    bool dialog_has_focus();
    // Clicks the open dialog's button with this label; false when there is none.
    bool press_dialog_button(const std::string& label);
    // Presses a key in the window (Enter, Esc ...); types ASCII text key by key.
    void press_key(Qt::Key key);
    void type_text(const std::string& ascii);

    // What the page did: console lines, the dialogs answered so far, addresses handed to the
    // system browser.
    const std::vector<std::string>& console_lines() const { return console_lines_; }
    const std::vector<Dialog>& dialogs() const { return dialogs_; }
    const std::vector<std::string>& opened() const { return opened_; }
    void clear_records();

    // Processes events until `done` holds or the time is up.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms);

    // Waits until the window shows what the page shows now: the page has made a frame since
    // its last change (two animation frames; skipped while a page dialog holds its script or
    // the view is hidden), and the window has been drawn twice since, taking that frame.
    bool wait_for_drawn_page(int timeout_ms = 15000);
    // The window as drawn now, saved as screenshots/<name>.png in the build folder.
    QImage screenshot(const std::string& name);

    app::MainWindow& window() { return *window_; }
    QQuickWindow& view();
    app::AppState& state() { return **state_; }
    WebviewState& webview_state() { return *state().webview; }
    app::WebConsoleHost* host();
    const std::filesystem::path& base_dir() const { return base_dir_; }

private:
    void configure(app::WebConsoleHost& host);
    bool settle_new_document(const std::string& page, int timeout_ms);
    host_commands::UrlOpener recording_opener();

    std::filesystem::path base_dir_;
    std::shared_ptr<app::MainWindow> window_;
    std::optional<std::unique_ptr<app::AppState>> state_;
    std::shared_ptr<webview::CommandRoutes> routes_;
    QQuickItem* dialog_layer();
    void answer_open_dialog();

    bool navigation_guard_ = true;
    DialogAnswer dialog_answer_ = DialogAnswer::Accept;
    int next_evaluation_ = 1;
    std::vector<std::string> console_lines_;
    std::vector<Dialog> dialogs_;
    std::vector<std::string> opened_;
    std::set<std::string> settled_documents_; // page and generation
};
