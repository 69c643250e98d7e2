#pragma once

#include "optimizer/folder_scan.h"
#include "app/folder_picker.h"
#include "app/main_window_weak.h"

namespace app {

class MainWindow;

// "选择..." of the input folder: sets the input folder and proposes the output folder.
void on_choose_input_dir(MainWindowWeak window, const FolderPicker& pick);

// "选择..." of the output folder.
void on_choose_output_dir(MainWindowWeak window, const FolderPicker& pick);

// The action button before a run: counts the input folder's files on a worker thread.
void on_scan_files(MainWindowWeak window);

// The scan's counts on the page, which moves to its confirm step.
void show_scan_result(MainWindow& window, const ScanCounts& counts);

} // namespace app
