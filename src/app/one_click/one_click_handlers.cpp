/*
 * Connects the window's callbacks to free functions that take what they need as arguments. The
 * window stores the lambdas, so they carry a MainWindowWeak rather than anything that would keep
 * the window alive, while the shared database lives at least as long as the handlers that capture
 * it. Functions that call upgrade() must run on the UI thread while the window exists.
 */
#include "app/one_click/one_click_handlers.h"

#include "analysis/seo_analyzer.h"
#include "app/main_window.h"
#include "app/one_click/one_click_folders.h"
#include "app/one_click/one_click_run.h"
#include "app/one_click/smart_analysis_report.h"
#include "app/open_in_browser.h"
#include "console/webview_state.h"
#include "core/logger.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <fmt/format.h>

namespace app {

void install_one_click_handlers(MainWindow& window, OneClickServices services) {
    const MainWindowWeak weak = window.as_weak();
    window.on_choose_input_dir(
        [weak, pick = services.pick_folder] { on_choose_input_dir(weak, pick); });
    window.on_choose_output_dir(
        [weak, pick = services.pick_folder] { on_choose_output_dir(weak, pick); });
    window.on_scan_files([weak] { on_scan_files(weak); });
    window.on_start_optimization(
        [weak, database = services.database] { on_start_optimization(weak, database); });
    // The flag sits behind a shared_ptr because values captured by this lambda are const in its
    // call, and so that copies of the handler share one state.
    window.on_seo_site_url_changed([weak, database = services.database,
                                    failing = std::make_shared<bool>(false)](const QString& url) {
        on_seo_site_url_changed(weak, *database, url, *failing);
    });
    window.on_run_smart_analysis([weak] { on_run_smart_analysis(weak); });
    window.on_open_in_browser(on_open_in_browser);
    // The handler doesn't keep the web view state alive; lock() does so for the call, and gives
    // null once the state is gone, when only the page is switched.
    window.on_open_native_page([weak, webview = std::weak_ptr<WebviewState>(services.webview)] {
        const auto state = webview.lock();
        on_open_native_page(weak, state.get());
    });
}

void on_run_smart_analysis(MainWindowWeak window) {
    MainWindow& shown = window.upgrade();
    const std::string site_url = shown.get_analysis_site_url().toStdString();
    if (site_url.empty()) {
        return;
    }
    shown.set_status_text(QStringLiteral("智能分析中..."));
    shown.set_optimize_busy(true);
    const auto analysis = seo_analyzer::analyze_competitors(site_url);
    shown.set_analysis_report(QString::fromStdString(smart_analysis_report(site_url, analysis)));
    shown.set_optimize_busy(false);
    shown.set_status_text(QStringLiteral("分析完成"));
}

void on_open_native_page(MainWindowWeak window, WebviewState* webview) {
    MainWindow& shown = window.upgrade();
    if (webview != nullptr) {
        webview->hide_webview();
    }
    shown.set_current_page(0);
}

void on_seo_site_url_changed(MainWindowWeak window, db::DbManager& database, const QString& url,
                             bool& failing) {
    VoidResult stored;
    {
        // The block ends the guard before the log and the window are used, so the database isn't
        // held during them.
        auto guard = database.lock();
        stored =
            db::repositories::set_config(guard.connection(), "seo_site_url", url.toStdString());
    }
    if (stored) {
        failing = false;
        return;
    }
    // Every keystroke writes: one log line and one line on the page for a run of failures.
    if (failing) {
        return;
    }
    // If edits 1 and 2 fail, 3 succeeds and 4 fails, only 1 and 4 are reported.
    failing = true;
    const std::string message = fmt::format("保存站点域名失败: {}", stored.error().to_string());
    logger::get("corvane::app")->error("{}", message);
    MainWindow& shown = window.upgrade();
    shown.set_log_text(shown.get_log_text() + QString::fromStdString("[错误] " + message + "\n"));
}

} // namespace app
