#pragma once

#include "app/main_window_weak.h"
#include "core/locked_cell.h"
#include "sync/diff_entry.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class MainWindow;

// The site sync's cells shared with the worker threads. Whoever holds more than one lock
// takes them in the order diff, selected, collapsed; workers hold one at a time.
struct SyncCells {
    std::shared_ptr<LockedCell<std::vector<DiffEntry>>> diff;
    std::shared_ptr<LockedCell<std::vector<bool>>> selected;      // one flag per diff entry
    std::shared_ptr<LockedCell<std::set<std::string>>> collapsed; // folder keys
};

// Rebuilds `sync_file_rows` (root files, then one row per folder key in byte order with its
// files unless collapsed) and `sync_selected_count` (hidden rows included). The caller holds
// the three locks.
void rebuild_file_tree(MainWindow& window, const std::vector<DiffEntry>& diff,
                       const std::vector<bool>& selected, const std::set<std::string>& collapsed);

// "[修改] name  (2.0 KB → 1.5 KB)".
std::string file_row_label(const DiffEntry& entry);

// "1023 B", "1.0 KB", "1.00 MB" (no larger unit).
std::string size_text_short(std::uint64_t bytes);

// Copies of the entries whose flag is set, in list order; a missing flag counts as not set.
std::vector<DiffEntry> selected_entries(const std::vector<DiffEntry>& diff,
                                        const std::vector<bool>& selected);

// Positions of the entries whose folder key (the path before its last "/") is `folder`.
std::vector<std::size_t> folder_entry_indices(const std::vector<DiffEntry>& diff,
                                              std::string_view folder);

// Locks the three cells in order and rebuilds the tree.
void rebuild_file_tree(MainWindow& window, const SyncCells& cells);

// Selection and folding handlers; each ends with a rebuild.
void on_sync_select_all(MainWindowWeak window, const SyncCells& cells);
void on_sync_deselect_all(MainWindowWeak window, const SyncCells& cells);
void on_toggle_folder(MainWindowWeak window, const SyncCells& cells, const std::string& label);
void on_toggle_folder_selection(MainWindowWeak window, const SyncCells& cells,
                                const std::string& label);
void on_toggle_file_selection(MainWindowWeak window, const SyncCells& cells,
                              const std::string& path);
void on_toggle_row_selection(MainWindowWeak window, const SyncCells& cells, int position);

} // namespace app
