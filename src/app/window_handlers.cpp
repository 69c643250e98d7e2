#include "app/window_handlers.h"

#include "app/app_state.h"
#include "app/one_click/one_click_handlers.h"
#include "app/settings/settings_handlers.h"
#include "app/sync/sync_handlers.h"
#include "app/sync/sync_window.h"
#include "app/ui_handover.h"
#include "app/web_console/web_console_handlers.h"
#include "sync/site_upload.h"

namespace app {

void install_window_handlers(AppState& state) {
    // The one-click page: folder pickers, scan, start and the stored site address.
    install_one_click_handlers(*state.window,
                               OneClickServices{.database = state.db, .webview = state.webview});
    // The compare-and-upload window: its frame, profiles and connection, its list, compare
    // and upload. Lock order of the cells: diff, selected, collapsed.
    const SyncServices sync{
        .database = state.db,
        .ssh = state.ssh,
        .cells = {state.sync_diff, state.sync_selected, state.collapsed_folders},
        .upload_sessions = sftp_uploader::default_upload_sessions,
        .backup_base = {},
        .profiles = state.ssh_profiles,
        .profile_index = state.selected_profile_index,
        .connected_profile_index = state.connected_profile_index};
    install_sync_handlers(*state.window, sync);
    install_sync_window_handlers(*state.window, SyncWindowServices{.sync = sync,
                                                                   .server_info = state.server_info,
                                                                   .webview = state.webview});
    // The web console's two tabs.
    install_web_console_handlers(*state.window, state.webview);
    // The settings page, the About box and the update prompt.
    install_settings_handlers(*state.window,
                              SettingsServices{.database = state.db,
                                               .token_path = state.token_path,
                                               .webview = state.webview,
                                               .version_checker = state.version_checker,
                                               .post = ui_poster()});
}

} // namespace app
