#pragma once

#include "app/folder_picker.h"
#include "app/main_window_weak.h"

#include <QString>
#include <memory>

namespace db {
class DbManager;
}
struct WebviewState;

namespace app {

class MainWindow;

// What the one-click page's handlers share.
struct OneClickServices {
    std::shared_ptr<db::DbManager> database;
    FolderPicker pick_folder = pick_folder_with_dialog;
    std::shared_ptr<WebviewState> webview; // hidden when the native page comes back
};

// Installs the handlers of the folder bar, the page's form and the run on the window.
void install_one_click_handlers(MainWindow& window, OneClickServices services);

// Stores the site address typed on the page. A failed write is logged and told in the page's
// log, once until a write succeeds again (`failing` keeps that between edits).
void on_seo_site_url_changed(MainWindowWeak window, db::DbManager& database, const QString& url,
                             bool& failing);

// The competitor report for `analysis_site_url` into `analysis_report`; nothing when empty.
void on_run_smart_analysis(MainWindowWeak window);

// The tab "一键SEO": hides the web console's view and shows the native page.
void on_open_native_page(MainWindowWeak window, WebviewState* webview);

} // namespace app
