/*
 * Gives the settings tests one scene: a real window whose handlers write to a temporary folder and
 * database, drive a recording web view, and log browser requests in a vector. SetUp builds the
 * stores first, then the view, and installs the handlers last, because services() hands those
 * parts over. Tests act on the window and read results back from the file, the row, the log or the
 * view's record. After changing checker_ or check_timeout_ a test installs the handlers again, as
 * services() reads both when it is called. TearDown searches the log and the page's error line for
 * the token.
 */
#pragma once

#include "support/log_capture.h"
#include "support/main_window_fixture.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "unit/console/fake_console_view.h"

#include "app/settings/settings_handlers.h"
#include "app/ui_handover.h"
#include "console/webview_state.h"
#include "settings/startup_update_check.h"
#include "settings/token_manager.h"
#include "storage/db_manager.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Used both as the loopback servers' route and to build the checker's address, so the two stay
// equal.
inline constexpr const char* version_path = "/zq_corvane/version.txt";

// A web view that also notes, each time it is shown, whether an overlay was still open.
class WatchedView : public FakeConsoleView {
public:
    explicit WatchedView(app::MainWindow& window) : window_(window) {}
    void set_visible(bool visible) override {
        FakeConsoleView::set_visible(visible);
        // The flag is never reset: one showing under an open overlay marks the whole life of this
        // view.
        if (visible && (window_.get_config_page_visible() || window_.get_about_visible())) {
            shown_under_overlay = true;
        }
    }
    bool shown_under_overlay = false;

private:
    app::MainWindow& window_;
};

// The settings handlers on the real window, with a database file, a token.dat and a sealing
// key of the test's own, the web console's state over a recording view, and a browser that
// records what it is asked to open.
class SettingsFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        std::filesystem::create_directories(folder_ / "config");
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        database_ = *opened;
        webview_ = std::make_shared<WebviewState>();
        view_ = std::make_shared<WatchedView>(window());
        *webview_->webview = view_;
        app::install_settings_handlers(window(), services());
    }

    void TearDown() override {
        const std::string logged = log_.text();
        EXPECT_EQ(logged.find(token_), std::string::npos) << "the token reached the log";
        EXPECT_EQ(window().get_token_error_text().toStdString().find(token_), std::string::npos)
            << "the token reached the page's error line";
        // The switch outlives the fixture, so a test that turned it off would leave it off for the
        // next one.
        app::startup_check_enabled().store(true);
        MainWindowFixture::TearDown();
    }

    app::SettingsServices services() {
        return app::SettingsServices{
            .database = database_,
            .token_path = std::make_shared<const std::filesystem::path>(token_path()),
            .webview = webview_,
            .version_checker = checker_,
            .open_url = [this](const std::string& url) -> VoidResult {
                // Read at the moment of the call, so a test can set browser_fails_ without
                // installing the handlers again.
                if (browser_fails_) {
                    return fail(AppError::general("没有可用的浏览器"));
                }
                opened_.push_back(url);
                return {};
            },
            .post = app::ui_poster(),
            .update_check_timeout = check_timeout_};
    }
    void reinstall() { app::install_settings_handlers(window(), services()); }

    // Builds the window again as a system in the dark scheme shows it.
    void recreate_dark() {
        // The scheme has to change before the window is created for the window to start up dark.
        switch_scheme(true);
        window_.reset();
        auto created = app::MainWindow::create();
        ASSERT_TRUE(created) << created.error().to_string();
        window_ = std::move(*created);
        // The old view refers to the destroyed window, so a new one takes its place before the
        // handlers are installed.
        view_ = std::make_shared<WatchedView>(window());
        *webview_->webview = view_;
        reinstall();
    }

    std::filesystem::path token_path() const { return folder_ / "config" / "token.dat"; }

    // Empty both when there is no token and when loading fails; tests that care about the
    // difference look at the log.
    std::optional<std::string> file_token() {
        auto loaded = token_manager::load_token(token_path());
        return loaded ? *loaded : std::nullopt;
    }
    std::optional<std::string> row_token() {
        auto guard = database_->lock();
        auto read = token_manager::read_api_token(guard.connection());
        return read ? *read : std::nullopt;
    }
    // The stored value as it stands, without unsealing. "<no row>" tells a missing row from an
    // empty value.
    std::string raw_row(const std::string& key) {
        auto guard = database_->lock();
        SQLite::Statement query(guard.connection(), "SELECT value FROM app_config WHERE key = ?1");
        query.bind(1, key);
        return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
    }
    void exec(const std::string& sql) { database_->lock()->exec(sql); }

    // The web console's tab `page` is current and its view shown.
    void on_page(int page) {
        window().set_current_page(page);
        webview_->visible = page != 0;
        // Cleared last, so the record starts with what the test itself causes.
        view_->visibility.clear();
    }

    // Keeps the event loop running while it polls, which posted closures need in order to run.
    // False after 15 seconds.
    bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

    // Declared before config_home_, whose initialiser builds a path from it.
    TempDir folder_;
    ScopedEnvironment config_home_{"XDG_CONFIG_HOME", (folder_ / "xdg").string()};
    // Keeps requests to the loopback servers from being sent through a proxy set in the
    // environment.
    ScopedEnvironment no_proxy_{"no_proxy", "127.0.0.1"};
    LogCapture log_;
    const std::string token_ = "tok-5e1f0c9d27";
    std::shared_ptr<db::DbManager> database_;
    std::shared_ptr<WebviewState> webview_;
    std::shared_ptr<WatchedView> view_;
    VersionChecker checker_;
    std::chrono::milliseconds check_timeout_ = version_checker::request_timeout;
    std::vector<std::string> opened_;
    bool browser_fails_ = false;
};
