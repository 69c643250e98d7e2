#pragma once

#include "app/sync/sync_actions.h"

namespace app {

class MainWindow;

// Installs the handlers of the compare-and-upload window's list and actions: select all,
// deselect all, folder folding and check boxes, file and row check boxes, compare, upload.
void install_sync_handlers(MainWindow& window, const SyncServices& services);

} // namespace app
