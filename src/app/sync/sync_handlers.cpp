/*
 * Binds the window's callbacks to the functions that change the list or start an action. The
 * closures hold a weak window handle and copies of the shared pointers, so they all work on the
 * same cells.
 */
#include "app/sync/sync_handlers.h"

#include "app/main_window.h"

namespace app {

void install_sync_handlers(MainWindow& window, const SyncServices& services) {
    const MainWindowWeak weak = window.as_weak();
    const SyncCells cells = services.cells;
    window.on_sync_select_all([weak, cells] { on_sync_select_all(weak, cells); });
    window.on_sync_deselect_all([weak, cells] { on_sync_deselect_all(weak, cells); });
    window.on_toggle_folder([weak, cells](const QString& label) {
        on_toggle_folder(weak, cells, label.toStdString());
    });
    window.on_toggle_folder_selection([weak, cells](const QString& label) {
        on_toggle_folder_selection(weak, cells, label.toStdString());
    });
    window.on_toggle_file_selection([weak, cells](const QString& path) {
        on_toggle_file_selection(weak, cells, path.toStdString());
    });
    window.on_toggle_row_selection(
        [weak, cells](int position) { on_toggle_row_selection(weak, cells, position); });
    // These two capture the whole services by value: a session count or backup folder changed in
    // the caller's object after installation is not seen here.
    window.on_sync_compare([weak, services] { on_sync_compare(weak, services); });
    window.on_sync_upload_selected([weak, services] { on_sync_upload_selected(weak, services); });
}

} // namespace app
