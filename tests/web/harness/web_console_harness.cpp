#include "web_console_harness.h"

#include "app/main_window.h"
#include "app/web_console/web_console_handlers.h"
#include "console/command_table.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQuickWindow>
#include <QThread>
#include <stdexcept>

WebConsoleHarness::WebConsoleHarness(std::filesystem::path base_dir)
    : base_dir_(std::move(base_dir)), routes_(std::make_shared<webview::CommandRoutes>(
                                          webview::default_routes(recording_opener()))) {
    auto created = app::MainWindow::create();
    if (!created) {
        throw std::runtime_error(created.error().to_string());
    }
    window_ = std::move(*created);
    auto state =
        app::AppState::create(window_, [this] { return Result<std::filesystem::path>(base_dir_); });
    if (!state) {
        throw std::runtime_error(state.error().to_string());
    }
    state_ = std::move(*state);
    WebviewState& webview = *state_->get()->webview;
    webview.routes = routes_;
    auto make_view = webview.make_view;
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
    QCoreApplication::processEvents();
}

QQuickWindow& WebConsoleHarness::view() {
    return *window_->window_handle();
}

app::WebConsoleHost* WebConsoleHarness::host() {
    return app::web_console_host(webview_state());
}

host_commands::UrlOpener WebConsoleHarness::recording_opener() {
    return [this](const std::string& url) { opened_.push_back(url); };
}

void WebConsoleHarness::use_host_setup(webview::HostSetup setup) {
    setup.opener = recording_opener();
    routes_->host = webview::host_command_table(setup);
}

void WebConsoleHarness::configure(app::WebConsoleHost& host) {
    host.set_navigation_guard(navigation_guard_);
    host.set_opener([this](const QString& url) { opened_.push_back(url.toStdString()); });
    host.set_console_sink(
        [this](int, const QString& message) { console_lines_.push_back(message.toStdString()); });
    host.record_dialogs([this](int type, const QString& message) {
        dialogs_.emplace_back(type, message.toStdString());
        return confirm_answer_;
    });
}

void WebConsoleHarness::set_navigation_guard(bool on) {
    navigation_guard_ = on;
    if (auto* current = host()) {
        current->set_navigation_guard(on);
    }
}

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

bool WebConsoleHarness::open_seo(int timeout_ms) {
    window_->open_seo_web_page();
    return wait_for_document(timeout_ms);
}

bool WebConsoleHarness::open_ops(int timeout_ms) {
    window_->open_ops_page();
    return wait_for_document(timeout_ms);
}

void WebConsoleHarness::open_native() {
    window_->open_native_page();
}

void WebConsoleHarness::clear_records() {
    console_lines_.clear();
    dialogs_.clear();
    opened_.clear();
}

WebConsoleHarness::Evaluation WebConsoleHarness::eval(const std::string& body, int timeout_ms) {
    Evaluation outcome;
    auto* current = host();
    if (current == nullptr) {
        outcome.error = "no view";
        return outcome;
    }
    const std::string slot = std::to_string(next_evaluation_++);
    const QString start = QString::fromStdString(
        "(function(){window.__harness=window.__harness||{};"
        "(async function(){\n" +
        body + "\n})().then(function(v){window.__harness[" + slot +
        "]={ok:true,value:JSON.stringify(v===undefined?null:v)};},function(e){window.__harness[" +
        slot +
        "]={ok:false,error:String(e&&e.message!==undefined?e.message:e)};});"
        "return null;})()");
    current->run_script(start, [](const QVariant&) {});
    const QString poll =
        QString::fromStdString("(function(){var r=window.__harness&&window.__harness[" + slot +
                               "];return r?JSON.stringify(r):'';})()");
    // The page may answer after a time-out: what its callbacks write outlives this call.
    auto settled = std::make_shared<std::string>();
    const bool done = wait_until(
        [&] {
            auto answered = std::make_shared<bool>(false);
            current->run_script(poll, [settled, answered](const QVariant& value) {
                *settled = value.toString().toStdString();
                *answered = true;
            });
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
        outcome.value = nlohmann::json::parse(record.value("value", std::string("null")));
    } else {
        outcome.error = record.value("error", std::string());
    }
    return outcome;
}

QImage WebConsoleHarness::screenshot(const std::string& name) {
    QImage image = view().grabWindow();
    const QString folder = QStringLiteral(VELMORA_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + QString::fromStdString(name) + ".png");
    return image;
}
