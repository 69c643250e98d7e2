#pragma once

#include <QString>
#include <functional>

namespace app {

class MainWindow;

// Asks the user for a folder; calls `chosen` with its path once one is picked, never when
// the user cancels. Tests put a picker of their own in its place.
using FolderPicker =
    std::function<void(MainWindow& window, std::function<void(const QString& folder)> chosen)>;

// The folder dialog of the UI toolkit, without title or start folder, over the main window.
void pick_folder_with_dialog(MainWindow& window, std::function<void(const QString&)> chosen);

} // namespace app
