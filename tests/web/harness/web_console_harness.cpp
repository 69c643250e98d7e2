/*
 * Drives the real main window and its web page in process, so that a test can run script in the
 * page, answer its dialogs and read back what it did. Construction creates the window, then the
 * application state around it, and wraps the state's view factory so that new web views report
 * console lines, opened links and dialogs here. Script goes through a pair of calls: one starts it
 * and leaves the outcome in the page under a number, the other polls for that number. Waits turn
 * the Qt event loop themselves, so the page and the window keep working meanwhile.
 */
#include "web_console_harness.h"

#include "app/main_window.h"
#include "app/web_console/web_console_handlers.h"
#include "console/command_table.h"
#include "support/quick_frames.h"
#include "support/quick_items.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>
#include <stdexcept>

// Throws when the window or the state cannot be created, so a constructed harness has both. The
// command routes are built first because the state's web view settings are pointed at them further
// down.
WebConsoleHarness::WebConsoleHarness(std::filesystem::path base_dir)
    : base_dir_(std::move(base_dir)), routes_(std::make_shared<webview::CommandRoutes>(
                                          webview::default_routes(recording_opener()))) {
    auto created = app::MainWindow::create();
    if (!created) {
        throw std::runtime_error(created.error().to_string());
    }
    window_ = std::move(*created);
    // The page helpers' settled(): its reply comes after every message the page sent before it
    // has been handled, and after the answer of every database command among them: it goes
    // through the database worker, by way of a read of the task list, whose answer it drops.
    routes_->commands["settle_channel"] =
        [read = routes_->commands.at("get_task_list")](
            const webview::CommandCall& call) -> std::optional<CommandResult> {
        // A copy of the call whose late reply discards the task list and sends an empty result, so
        // the page only learns that its turn came.
        const webview::CommandCall settle{
            call.cmd, call.args, call.context,
            [reply = call.reply_later](CommandResult) { reply(CommandResult::empty()); }};
        if (read(settle)) {
            return CommandResult::empty();
        }
        // No result here means the answer comes later, through the wrapped reply above.
        return std::nullopt;
    };
    auto state =
        app::AppState::create(window_, [this] { return Result<std::filesystem::path>(base_dir_); });
    if (!state) {
        throw std::runtime_error(state.error().to_string());
    }
    state_ = std::move(*state);
    WebviewState& webview = *state_->get()->webview;
    webview.routes = routes_;
    auto make_view = webview.make_view;
    // Wraps the factory instead of configuring one view, so a view made later gets the same guard
    // and recorders. A failed result, or a view of another type, is passed on unchanged.
    webview.make_view = [this, make_view](const webview::IpcContext& context) {
        auto made = make_view(context);
        if (made) {
            if (auto* host = dynamic_cast<app::WebConsoleHost*>(made->get())) {
                configure(*host);
            }
        }
        return made;
    };
    window_->window_handle()->resize(1200, 800);
    (void)window_->show();
}

WebConsoleHarness::~WebConsoleHarness() {
    // The state first, then the window that owns the view, as the program ends.
    state_.reset();
    window_.reset();
    // Delivers events still queued after the teardown while the harness's remaining members, which
    // its callbacks write to, still exist.
    QCoreApplication::processEvents();
}

QQuickWindow& WebConsoleHarness::view() {
    return *window_->window_handle();
}

// Null while there is no web view, so callers check it before use.
app::WebConsoleHost* WebConsoleHarness::host() {
    return app::web_console_host(webview_state());
}

host_commands::UrlOpener WebConsoleHarness::recording_opener() {
    return [this](const std::string& url) { opened_.push_back(url); };
}

// Replaces the opener that came with the setup, so links are still recorded and not opened. Only
// the host table changes: the other commands, the settling one among them, stay.
void WebConsoleHarness::use_host_setup(webview::HostSetup setup) {
    setup.opener = recording_opener();
    routes_->host = webview::host_command_table(setup);
}

void WebConsoleHarness::configure(app::WebConsoleHost& host) {
    host.set_navigation_guard(navigation_guard_);
    host.set_opener([this](const QString& url) { opened_.push_back(url.toStdString()); });
    host.set_console_sink(
        [this](int, const QString& message) { console_lines_.push_back(message.toStdString()); });
    // Answered once the dialog is drawn, from the event loop, as a person would.
    QObject::connect(&host, &app::WebConsoleHost::pageDialogOpened, &host, [this] {
        // The window is the timer's context: if it is destroyed first, the answer is dropped and
        // not run on a dead window.
        QTimer::singleShot(0, window_->window_handle(), [this] { answer_open_dialog(); });
    });
}

namespace {

std::string text_of(QQuickItem* item) {
    return item != nullptr ? item->property("text").toString().toStdString() : std::string();
}

} // namespace

// Several layers may carry this name; the first visible one counts as the open dialog, and null
// means that none is open.
QQuickItem* WebConsoleHarness::dialog_layer() {
    for (QQuickItem* layer : find_items(view().contentItem(), QStringLiteral("pageDialogLayer"))) {
        if (layer->isVisible()) {
            return layer;
        }
    }
    return nullptr;
}

std::optional<WebConsoleHarness::Dialog> WebConsoleHarness::open_dialog() {
    QQuickItem* layer = dialog_layer();
    if (layer == nullptr) {
        return std::nullopt;
    }
    Dialog dialog{.title = text_of(find_item(layer, QStringLiteral("pageDialogTitle"))),
                  .text = text_of(find_item(layer, QStringLiteral("pageDialogText"))),
                  .buttons = {},
                  .input = std::nullopt};
    // Cancel comes before accept and a hidden button is left out, so a dialog that can only be
    // accepted lists one label. The automatic answer relies on that count.
    for (const char* name : {"pageDialogCancel", "pageDialogAccept"}) {
        QQuickItem* button = find_item(layer, QString::fromLatin1(name));
        if (button != nullptr && button->isVisible()) {
            dialog.buttons.push_back(text_of(button));
        }
    }
    if (QQuickItem* input = find_item(layer, QStringLiteral("pageDialogInput"));
        input != nullptr && input->isVisible()) {
        // Set only when the input is visible: an empty string is an empty input, no value is a
        // dialog without one.
        dialog.input = text_of(input);
    }
    return dialog;
}

bool WebConsoleHarness::wait_for_dialog(int timeout_ms) {
    return wait_until([this] { return dialog_layer() != nullptr; }, timeout_ms);
}

// Climbs from the focused item through its parents, so focus on a button or input inside the layer
// counts too. Without an open dialog the loop does not start and the answer is false.
bool WebConsoleHarness::dialog_has_focus() {
    QQuickItem* layer = dialog_layer();
    for (QQuickItem* item = view().activeFocusItem(); layer != nullptr && item != nullptr;
         item = item->parentItem()) {
        if (item == layer) {
            return true;
        }
    }
    return false;
}

bool WebConsoleHarness::press_dialog_button(const std::string& label) {
    QQuickItem* layer = dialog_layer();
    if (layer == nullptr) {
        return false;
    }
    for (const char* name : {"pageDialogCancel", "pageDialogAccept"}) {
        QQuickItem* button = find_item(layer, QString::fromLatin1(name));
        if (button != nullptr && button->isVisible() && text_of(button) == label) {
            // Rows place their buttons when the window next polishes: do that now, from the
            // layer down, so the click lands where a person sees the button.
            std::vector<QQuickItem*> chain;
            for (QQuickItem* item = button; item != nullptr && item != layer->parentItem();
                 item = item->parentItem()) {
                chain.push_back(item);
            }
            // Walked backwards, since the chain was gathered from the button upwards: a parent's
            // layout has to place its children before theirs can be settled.
            for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
                (*each)->ensurePolished();
            }
            const QPointF centre =
                button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
            return true;
        }
    }
    return false;
}

void WebConsoleHarness::press_key(Qt::Key key) {
    QTest::keyClick(&view(), key);
}

// Sends one key click per byte, so a character that takes several bytes in UTF-8 would be split:
// plain ASCII only.
void WebConsoleHarness::type_text(const std::string& ascii) {
    for (char c : ascii) {
        QTest::keyClick(&view(), c);
    }
}

void WebConsoleHarness::answer_open_dialog() {
    if (dialog_answer_ == DialogAnswer::Leave) {
        return;
    }
    // The dialog may have closed between its signal and this timer call; then nothing is recorded
    // or pressed.
    const auto dialog = open_dialog();
    if (!dialog) {
        return;
    }
    dialogs_.push_back(*dialog);
    // Cancel needs a second button: a dialog with accept alone is accepted even when the set
    // answer is Cancel.
    const bool cancel = dialog_answer_ == DialogAnswer::Cancel && dialog->buttons.size() > 1;
    press_dialog_button(cancel ? "取消" : "确定");
}

// Keeps the choice for views made later and applies it at once to the current one, if there is
// one.
void WebConsoleHarness::set_navigation_guard(bool on) {
    navigation_guard_ = on;
    if (auto* current = host()) {
        current->set_navigation_guard(on);
    }
}

// The condition is tested before the deadline, so a timeout of 0 still tests it once. It may
// itself call this function, as the script polling does, and events are handled in between, so
// state can change during the wait.
bool WebConsoleHarness::wait_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool WebConsoleHarness::wait_for_document(int timeout_ms) {
    return wait_until([this] { return host() != nullptr && host()->document_ready(); }, timeout_ms);
}

// The timeout applies to each of the two steps, so the call can take about twice as long. Settling
// reads the host's generation and therefore must follow a successful wait for the document.
bool WebConsoleHarness::open_seo(int timeout_ms) {
    window_->open_seo_web_page();
    return wait_for_document(timeout_ms) && settle_new_document("seo", timeout_ms);
}

bool WebConsoleHarness::open_ops(int timeout_ms) {
    window_->open_ops_page();
    return wait_for_document(timeout_ms) && settle_new_document("ops", timeout_ms);
}

// A document shown again may hold a question open: only a new one is settled.
bool WebConsoleHarness::settle_new_document(const std::string& page, int timeout_ms) {
    // The page name and generation form the key, for example "ops3" for generation 3. Showing the
    // same document again finds its key present and returns without running script in it.
    const std::string document = page + std::to_string(host()->document_generation());
    if (!settled_documents_.insert(document).second) {
        return true;
    }
    return settle(timeout_ms);
}

// The request id is fixed, so a second settle started before the first was answered would
// overwrite its entry in the page: run one at a time.
bool WebConsoleHarness::settle(int timeout_ms) {
    // Under an id of its own, so that the page's count of its requests stays the page's.
    return finish(start("const id = Number.MAX_SAFE_INTEGER;"
                        "await new Promise((resolve, reject) => {"
                        "  __hostRequests[id] = {resolve, reject};"
                        "  window.ipc.postMessage("
                        "    JSON.stringify({id, cmd: 'settle_channel', args: {}}));"
                        "});"
                        "return null;"),
                  timeout_ms)
        .ok;
}

void WebConsoleHarness::open_native() {
    window_->open_native_page();
}

void WebConsoleHarness::clear_records() {
    console_lines_.clear();
    dialogs_.clear();
    opened_.clear();
}

// The body runs inside an async function: it may use await, and it has to return a value for one
// to come back.
WebConsoleHarness::Evaluation WebConsoleHarness::eval(const std::string& body, int timeout_ms) {
    return finish(start(body), timeout_ms);
}

// Does not wait. The number is used up even without a view, in which case finishing it reports "no
// view".
int WebConsoleHarness::start(const std::string& body) {
    const int slot = next_evaluation_++;
    auto* current = host();
    if (current == nullptr) {
        return slot;
    }
    const std::string key = std::to_string(slot);
    // The body stands on lines of its own, so a trailing line comment in it cannot swallow the
    // closing brackets. The outer function returns null at once, and the outcome is stored once
    // the promise settles.
    const QString script = QString::fromStdString(
        "(function(){window.__harness=window.__harness||{};"
        "(async function(){\n" +
        body + "\n})().then(function(v){window.__harness[" + key +
        "]={ok:true,value:JSON.stringify(v===undefined?null:v)};},function(e){window.__harness[" +
        key +
        "]={ok:false,error:String(e&&e.message!==undefined?e.message:e)};});"
        "return null;})()");
    current->run_script(script, [](const QVariant&) {});
    return slot;
}

WebConsoleHarness::Evaluation WebConsoleHarness::finish(int started, int timeout_ms) {
    Evaluation outcome;
    auto* current = host();
    if (current == nullptr) {
        outcome.error = "no view";
        return outcome;
    }
    // Gives an empty string until the outcome is there. Outcomes live in the page's window object,
    // so a reload loses them and the wait then runs into its time-out.
    const QString poll =
        QString::fromStdString("(function(){var r=window.__harness&&window.__harness[" +
                               std::to_string(started) + "];return r?JSON.stringify(r):'';})()");
    // The page may answer after a time-out: what its callbacks write outlives this call.
    auto settled = std::make_shared<std::string>();
    const bool done = wait_until(
        [&] {
            auto answered = std::make_shared<bool>(false);
            current->run_script(poll, [settled, answered](const QVariant& value) {
                *settled = value.toString().toStdString();
                *answered = true;
            });
            // Each poll may wait two seconds for its callback, whatever the outer limit: with a
            // timeout of 1000 ms and a silent page the call returns after about 2000 ms.
            wait_until([&] { return *answered; }, 2000);
            return !settled->empty();
        },
        timeout_ms);
    if (!done) {
        outcome.error = "timed out";
        return outcome;
    }
    const auto record = nlohmann::json::parse(*settled);
    outcome.ok = record.value("ok", false);
    if (outcome.ok) {
        // The value was turned into text twice: the record {"ok":true,"value":"[1,2]"} holds the
        // string "[1,2]", which this second parse makes an array. A value JSON cannot express,
        // such as a function, is missing from the record and reads as null.
        outcome.value = nlohmann::json::parse(record.value("value", std::string("null")));
    } else {
        outcome.error = record.value("error", std::string());
    }
    return outcome;
}

// One deadline covers both steps: the window's frames get only the time the page's frames left
// over. The page step is skipped when the page is not shown or a dialog is open.
bool WebConsoleHarness::wait_for_drawn_page(int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    if (auto* current = host();
        current != nullptr && current->shown() && dialog_layer() == nullptr) {
        // The second frame starts once the first, which holds the page as it is now, is made.
        const auto made = eval("await new Promise(r => requestAnimationFrame(() =>"
                               " requestAnimationFrame(r))); return null;",
                               static_cast<int>(deadline.remainingTime()));
        if (!made.ok) {
            return false;
        }
    }
    return wait_for_frames(view(), 2, static_cast<int>(deadline.remainingTime()));
}

// Saves under the build folder, replacing an earlier picture of that name. The image is returned
// whether or not the file could be written.
QImage WebConsoleHarness::screenshot(const std::string& name) {
    QImage image = view().grabWindow();
    const QString folder = QStringLiteral(VELMORA_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + QString::fromStdString(name) + ".png");
    return image;
}
