#pragma once

#include "app/main_window_weak.h"
#include "core/poster.h"
#include "settings/version_checker.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>

namespace db {
class DbManager;
}
struct WebviewState;

namespace app {

class MainWindow;

// The system browser as the settings page and dialogs open it (http and https only).
VoidResult open_in_system_browser(const std::string& url);

// What the handlers of the settings page, the About box and the update prompt share.
struct SettingsServices {
    std::shared_ptr<db::DbManager> database;
    std::shared_ptr<const std::filesystem::path> token_path; // token.dat
    std::shared_ptr<WebviewState> webview; // hidden while an overlay is open on pages 1 and 2
    VersionChecker version_checker;        // the addresses and version of this run
    UrlOpener open_url = open_in_system_browser;
    Poster post; // brings the version check's outcome back
    std::chrono::milliseconds update_check_timeout = version_checker::request_timeout;
};

// Installs the eight handlers of the settings page and dialogs on the window. The extension
// prompt's two callbacks keep none.
void install_settings_handlers(MainWindow& window, SettingsServices services);

// "智能配置" and "关于": the view goes out of the way on the web-console pages, then the
// overlay opens. The current page stays as it is.
void on_show_config_page(MainWindowWeak window, WebviewState* webview);
void on_show_about(MainWindowWeak window, WebviewState* webview);

// "取消" and the backdrop of the settings page: the page closes first, then the view comes
// back on the web-console pages.
void on_close_config_page(MainWindowWeak window, WebviewState* webview);

// "保存": stores the trimmed token (an empty one deletes it) in token.dat, the window, the web
// console and the sealed "api_token" row, in that order. A failed file or row write is logged
// and shown on the page, which then stays open; otherwise the page closes.
void on_save_token(MainWindowWeak window, const std::filesystem::path& token_path,
                   WebviewState* webview, db::DbManager& database, const QString& token);

// "关闭" and the backdrop of the About box: the start-up switch takes the check box's state,
// the one setting is stored, and the box closes.
void on_close_about(MainWindowWeak window, db::DbManager& database, WebviewState* webview);

// "检查更新": the check runs on a worker; its outcome comes back through `post`. A newer
// version opens the update prompt, anything else is told in the About box.
struct UpdateCheckRun {
    VersionChecker checker;
    std::chrono::milliseconds timeout;
    Poster post;
    std::shared_ptr<bool> running; // UI thread only: a second click waits for the first
};
void on_check_update(MainWindowWeak window, const UpdateCheckRun& run);

// The update prompt: "以后提醒" only closes it; "立即更新" opens the download page first.
void on_update_remind_later(MainWindowWeak window);
void on_update_now(MainWindowWeak window, const VersionChecker& checker, const UrlOpener& open);

} // namespace app
