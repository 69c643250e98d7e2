#include "app/window_handlers.h"

#include "app/app_state.h"
#include "app/one_click/one_click_handlers.h"

namespace app {

void install_window_handlers(AppState& state) {
    // The one-click page: folder pickers, scan, start and the stored site address.
    install_one_click_handlers(*state.window, OneClickServices{.database = state.db});
    // The settings page and dialogs, the web console's two pages and the site sync install
    // theirs here as they land; until then their callbacks do nothing.
}

} // namespace app
