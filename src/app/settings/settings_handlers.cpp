/*
 * Handles the settings page, the About box and the update prompt. Installation binds each handler
 * to a weak window reference and the services it needs. Opening an overlay hides the web view
 * first, and closing one clears the overlay's flag before the view returns. Saving a token updates
 * four places in turn and collects the write failures. The update check alone leaves the UI
 * thread: a worker asks for the version and posts the outcome back, and a flag shared by all
 * copies of the check's settings stops a second check from starting meanwhile.
 */
#include "app/settings/settings_handlers.h"

#include "app/main_window.h"
#include "app/open_in_browser.h"
#include "console/webview_state.h"
#include "core/logger.h"
#include "core/thread_start.h"
#include "settings/startup_update_check.h"
#include "settings/token_cell.h"
#include "settings/token_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace app {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::app");
}

bool shows_web_console(const MainWindow& window) {
    const int page = window.get_current_page();
    return page == 1 || page == 2;
}

// Does nothing on other pages or without a web console; a null pointer is a normal case for all
// handlers here.
void hide_view_for_overlay(const MainWindow& window, WebviewState* webview) {
    if (webview != nullptr && shows_web_console(window)) {
        webview->hide_webview();
    }
}

// Closing an overlay: its flag is cleared first, so the view never shows over it.
template <typename ClearFlag>
void close_overlay(MainWindow& window, WebviewState* webview, ClearFlag clear_flag) {
    clear_flag(window);
    if (webview != nullptr && shows_web_console(window)) {
        webview->restore_seo_page();
    }
}

// Shared by the cancel handler and by a save that succeeded.
void close_config_page(MainWindow& window, WebviewState* webview) {
    close_overlay(window, webview, [](MainWindow& shown) { shown.set_config_page_visible(false); });
}

// The update check's outcome, applied on the UI thread.
void show_update_check_outcome(MainWindow& window,
                               const Result<std::optional<std::string>>& outcome) {
    // Two layers are tested: the first says whether the check worked, the second whether it found
    // a version. A check that worked but holds no version falls through to the "up to date" text.
    if (outcome && *outcome) {
        window.set_update_check_text({});
        window.set_new_version(QString::fromStdString(**outcome));
        window.set_update_prompt_visible(true);
        return;
    }
    const QString text =
        outcome
            ? QStringLiteral("已是最新版本")
            : QStringLiteral("检查失败: %1").arg(QString::fromStdString(outcome.error().message()));
    window.set_status_text(text);
    window.set_update_check_text(text);
}

} // namespace

// Takes a std::string so that it can serve as the default opener of the services; the scheme check
// happens in the function it calls.
VoidResult open_in_system_browser(const std::string& url) {
    return open_external_url(QString::fromStdString(url));
}

void install_settings_handlers(MainWindow& window, SettingsServices services) {
    const MainWindowWeak weak = window.as_weak();
    // Held weakly, so the handlers stored in the window do not keep the web console's state alive.
    // The database and the token path, by contrast, are captured as shared owners.
    const std::weak_ptr<WebviewState> webview = services.webview;
    // Each handler borrows the web console's state for its call only.
    auto with_webview = [weak, webview](auto handler) {
        return [weak, webview, handler] {
            // The locked pointer keeps the state alive until the handler returns. Once the state
            // is gone it is null, and the handler gets a null pointer.
            const auto state = webview.lock();
            handler(weak, state.get());
        };
    };
    window.on_show_config_page(with_webview(on_show_config_page));
    window.on_close_config_page(with_webview(on_close_config_page));
    window.on_save_token([weak, webview, database = services.database,
                          token_path = services.token_path](const QString& token, bool) {
        const auto state = webview.lock();
        on_save_token(weak, *token_path, state.get(), *database, token);
    });
    window.on_show_about(with_webview(on_show_about));
    window.on_close_about([weak, webview, database = services.database] {
        const auto state = webview.lock();
        on_close_about(weak, *database, state.get());
    });
    // The flag is created once, at installation. Copies of this struct copy only the pointer, so
    // the handler and each worker see the same flag.
    window.on_check_update([weak, run = UpdateCheckRun{.checker = services.version_checker,
                                                       .timeout = services.update_check_timeout,
                                                       .post = services.post,
                                                       .running = std::make_shared<bool>(false)}] {
        on_check_update(weak, run);
    });
    window.on_update_remind_later([weak] { on_update_remind_later(weak); });
    window.on_update_now([weak, checker = services.version_checker, open = services.open_url] {
        on_update_now(weak, checker, open);
    });
}

void on_show_config_page(MainWindowWeak window, WebviewState* webview) {
    MainWindow& shown = window.upgrade();
    hide_view_for_overlay(shown, webview);
    // Removes the error of an earlier failed save before the page appears again.
    shown.set_token_error_text({});
    shown.set_config_page_visible(true);
}

void on_show_about(MainWindowWeak window, WebviewState* webview) {
    MainWindow& shown = window.upgrade();
    hide_view_for_overlay(shown, webview);
    // Clears the outcome of an earlier check, so the box does not open with an old answer.
    shown.set_update_check_text({});
    shown.set_about_visible(true);
}

void on_close_config_page(MainWindowWeak window, WebviewState* webview) {
    close_config_page(window.upgrade(), webview);
}

// A failed write does not stop the later steps: each place is still brought to the new state, and
// the failures are reported together at the end.
void on_save_token(MainWindowWeak window, const std::filesystem::path& token_path,
                   WebviewState* webview, db::DbManager& database, const QString& token) {
    MainWindow& shown = window.upgrade();
    const std::string trimmed = token.trimmed().toStdString();
    // Decided after trimming: "  abc " stores "abc", while a text of spaces only deletes the
    // stored token.
    const bool saving = !trimmed.empty();
    // Why a stored copy could not be written; never the token itself.
    std::vector<std::string> failures;

    const VoidResult file = saving ? token_manager::save_token(token_path, trimmed)
                                   : token_manager::delete_token(token_path);
    if (!file) {
        log()->error("{} token.dat 失败: {}", saving ? "写入" : "删除", file.error().message());
        failures.push_back("token.dat: " + file.error().message());
    }
    // The window and the web console follow the user's choice even if the file write failed, so
    // the running program uses the new token at once.
    shown.set_token_configured(saving);
    if (webview != nullptr) {
        // The flag and the cell change together. When deleting, the trimmed text is empty, and so
        // is the cell.
        webview->token_present = saving;
        set_token_cell(*webview->token, trimmed);
    }
    // Declared outside the block so that the result outlives the guard: the lock covers only the
    // write and is released before the logging and the page updates.
    VoidResult row;
    {
        auto guard = database.lock();
        row = saving ? token_manager::write_api_token(guard.connection(), trimmed)
                     : db::repositories::delete_config(guard.connection(),
                                                       std::string(token_manager::api_token_key));
    }
    if (!row) {
        log()->error("{} api_token 失败: {}", saving ? "保存" : "删除", row.error().message());
        failures.push_back("数据库: " + row.error().message());
    }

    // Either failure keeps the page open with the reasons, joined by "；" if both writes failed.
    // Only the path without failures clears the text and closes the page.
    if (!failures.empty()) {
        const std::string reasons = fmt::format("{}", fmt::join(failures, "；"));
        shown.set_token_error_text(QString::fromStdString(
            fmt::format("Token 未能{}: {}", saving ? "保存" : "删除", reasons)));
        return;
    }
    shown.set_token_error_text({});
    close_config_page(shown, webview);
}

void on_close_about(MainWindowWeak window, db::DbManager& database, WebviewState* webview) {
    MainWindow& shown = window.upgrade();
    const bool check_on_startup = shown.get_check_update_on_startup();
    // The switch in memory is set before the database write and does not depend on it. If the
    // write fails, this session still follows the check box, the failure is only logged, and the
    // box closes all the same.
    startup_check_enabled().store(check_on_startup);
    VoidResult stored;
    {
        auto guard = database.lock();
        stored = db::repositories::set_config(guard.connection(), "config.check_update_on_startup",
                                              check_on_startup ? "true" : "false");
    }
    if (!stored) {
        log()->error("保存更新检查开关状态失败: {}", stored.error().to_string());
    }
    close_overlay(shown, webview, [](MainWindow& about) { about.set_about_visible(false); });
}

void on_check_update(MainWindowWeak window, const UpdateCheckRun& run) {
    MainWindow& shown = window.upgrade();
    // The flag is tested and set here and cleared in the posted closure, all on the UI thread, so
    // a plain bool needs no lock.
    if (*run.running) {
        return;
    }
    *run.running = true;
    shown.set_update_check_text(QStringLiteral("正在检查更新..."));
    // The worker gets its own copies of the window reference and the check's settings, because the
    // request can outlast this handler. It changes no window property itself.
    thread_start::start([window, run] {
        auto outcome = version_checker::check_for_update(run.checker, run.timeout);
        run.post([window, running = run.running, outcome = std::move(outcome)] {
            *running = false;
            // The window may have closed during the request, so this asks for it without assuming
            // it exists. The flag has been cleared by then, whether or not the window is still
            // there.
            if (MainWindow* target = window.try_upgrade()) {
                show_update_check_outcome(*target, outcome);
            }
        });
    }).detach();
}

void on_update_remind_later(MainWindowWeak window) {
    window.upgrade().set_update_prompt_visible(false);
}

void on_update_now(MainWindowWeak window, const VersionChecker& checker, const UrlOpener& open) {
    MainWindow& shown = window.upgrade();
    // The checker supplies the page to open and the passed opener does the opening, so this
    // handler needs no address of its own.
    checker.open_download_page(open);
    shown.set_update_prompt_visible(false);
}

} // namespace app
