/*
 * Turns the list of differences into rows grouped by folder and carries out clicks on check boxes
 * and folds. The state is three cells: the differences, one mark per difference at the same
 * position, and the set of folded folder paths. Click handlers change it through
 * change_and_rebuild, which holds the locks, applies the change and builds all rows again. A
 * folder row has no path of its own, so its handlers read the folder back out of the label that
 * rebuild_file_tree wrote.
 */
#include "app/sync/sync_tree.h"

#include "app/main_window.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace app {
namespace {

// These prefixes are written into folder labels and parsed out of them again, so both sides depend
// on the same text, including the trailing space.
constexpr std::string_view folder_icon = "📁 ";
constexpr std::string_view expanded_arrow = "▼ ";
constexpr std::string_view collapsed_arrow = "▶ ";

std::string_view folder_key(std::string_view path) {
    const size_t slash = path.rfind('/');
    // "a/b/c.txt" gives "a/b" and "c.txt" gives an empty key. The result points into the argument
    // and must not outlive it.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool flag(const std::vector<bool>& selected, size_t position) {
    // A position without a mark counts as not selected, so a mark list shorter than the
    // differences is not read past its end.
    return position < selected.size() && selected[position];
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

FileRow file_row(const DiffEntry& entry, bool checked) {
    return FileRow{text(entry.path), text(file_row_label(entry)), checked, false};
}

void strip_leading(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

// Runs `change` on the cells under their locks, in order, then rebuilds the rows.
template <typename Change>
void change_and_rebuild(MainWindowWeak window, const SyncCells& cells, Change change) {
    MainWindow& shown = window.upgrade();
    std::lock_guard diff_lock(cells.diff->mutex); // in this order: diff, selected, collapsed
    std::lock_guard selected_lock(cells.selected->mutex);
    std::lock_guard collapsed_lock(cells.collapsed->mutex);
    // The change gets the values already locked and must not lock the cells itself. For the same
    // reason the rebuild below uses the overload that takes values.
    change(cells.diff->value, cells.selected->value, cells.collapsed->value);
    rebuild_file_tree(shown, cells.diff->value, cells.selected->value, cells.collapsed->value);
}

} // namespace

std::string size_text_short(std::uint64_t bytes) {
    // 1023 reads "1023 B", 1536 reads "1.5 KB" and 1048576 reads "1.00 MB". MB is the largest
    // unit, so 2 GiB reads "2048.00 MB".
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    if (bytes < 1024 * 1024) {
        return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
    }
    return fmt::format("{:.2f} MB", static_cast<double>(bytes) / (1024 * 1024));
}

std::string file_row_label(const DiffEntry& entry) {
    const size_t slash = entry.path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(entry.path)
                                      : std::string_view(entry.path).substr(slash + 1);
    // A modified file shows the server's size first and the local size, which an upload would
    // bring, second. A deleted one leaves the switch and shows the server's size.
    switch (entry.kind) {
    case DiffKind::Added:
        return fmt::format("[新增] {}  ({})", name, size_text_short(entry.local_size));
    case DiffKind::Modified:
        return fmt::format("[修改] {}  ({} → {})", name, size_text_short(entry.remote_size),
                           size_text_short(entry.local_size));
    case DiffKind::Deleted:
        break;
    }
    return fmt::format("[删除] {}  ({})", name, size_text_short(entry.remote_size));
}

std::vector<DiffEntry> selected_entries(const std::vector<DiffEntry>& diff,
                                        const std::vector<bool>& selected) {
    std::vector<DiffEntry> chosen;
    // Walks the differences and not the marks, so the chosen entries keep the list's order.
    for (size_t position = 0; position < diff.size(); ++position) {
        if (flag(selected, position)) {
            chosen.push_back(diff[position]);
        }
    }
    return chosen;
}

std::vector<std::size_t> folder_entry_indices(const std::vector<DiffEntry>& diff,
                                              std::string_view folder) {
    std::vector<std::size_t> positions;
    for (size_t position = 0; position < diff.size(); ++position) {
        const std::string& path = diff[position].path;
        // The slash test is needed because a file at the root also has an empty key and would
        // otherwise match an empty folder. Only direct children match: "a/b/c.txt" does not belong
        // to "a".
        if (path.find('/') != std::string::npos && folder_key(path) == folder) {
            positions.push_back(position);
        }
    }
    return positions;
}

void rebuild_file_tree(MainWindow& window, const std::vector<DiffEntry>& diff,
                       const std::vector<bool>& selected, const std::set<std::string>& collapsed) {
    QList<FileRow> rows;
    // Files at the root go straight into the rows and so stand above the folders. The paths "b/x",
    // "r.txt", "a/y" give r.txt, then a/ with y, then b/ with x.
    std::map<std::string, std::vector<size_t>> groups; // byte order of the keys
    for (size_t position = 0; position < diff.size(); ++position) {
        const std::string& path = diff[position].path;
        if (path.find('/') == std::string::npos) {
            rows.push_back(file_row(diff[position], flag(selected, position)));
        } else {
            groups[std::string(folder_key(path))].push_back(position);
        }
    }
    for (const auto& [key, positions] : groups) {
        const bool folded = collapsed.contains(key);
        // Computed for folded folders too, so their check box stays right while their files are
        // hidden.
        const bool all_checked =
            !positions.empty() &&
            std::all_of(positions.begin(), positions.end(),
                        [&](size_t position) { return flag(selected, position); });
        rows.push_back(
            FileRow{QString(),
                    text(fmt::format("{}{}{}/", folded ? collapsed_arrow : expanded_arrow,
                                     folder_icon, key)),
                    all_checked, folded});
        // Folding only leaves out the rows; the marks of the hidden files are kept.
        if (!folded) {
            for (const size_t position : positions) {
                rows.push_back(file_row(diff[position], flag(selected, position)));
            }
        }
    }
    window.set_sync_file_rows(std::move(rows));
    // Counts marks and not rows, so selected files inside folded folders are included and will be
    // uploaded.
    window.set_sync_selected_count(
        static_cast<int>(std::count(selected.begin(), selected.end(), true)));
}

void rebuild_file_tree(MainWindow& window, const SyncCells& cells) {
    // Takes the locks itself, so it must not be called by code that already holds them.
    std::lock_guard diff_lock(cells.diff->mutex);
    std::lock_guard selected_lock(cells.selected->mutex);
    std::lock_guard collapsed_lock(cells.collapsed->mutex);
    rebuild_file_tree(window, cells.diff->value, cells.selected->value, cells.collapsed->value);
}

void on_sync_select_all(MainWindowWeak window, const SyncCells& cells) {
    change_and_rebuild(window, cells, [](auto&, std::vector<bool>& selected, auto&) {
        selected.assign(selected.size(), true);
    });
}

void on_sync_deselect_all(MainWindowWeak window, const SyncCells& cells) {
    change_and_rebuild(window, cells, [](auto&, std::vector<bool>& selected, auto&) {
        selected.assign(selected.size(), false);
    });
}

void on_toggle_folder(MainWindowWeak window, const SyncCells& cells, const std::string& label) {
    std::string_view key = label;
    // Undoes the label in the order it was built: "▶ 📁 css/" loses the arrow, then the icon, then
    // the slash, and "css" is left as the key.
    strip_leading(key, expanded_arrow);
    strip_leading(key, collapsed_arrow);
    strip_leading(key, folder_icon);
    const std::string folder(without_trailing_slashes(key));
    change_and_rebuild(window, cells, [&](auto&, auto&, std::set<std::string>& collapsed) {
        // erase returns how many keys it removed; 0 means the folder was open, so it is folded
        // now.
        if (!collapsed.erase(folder)) {
            collapsed.insert(folder);
        }
    });
}

void on_toggle_folder_selection(MainWindowWeak window, const SyncCells& cells,
                                const std::string& label) {
    const size_t icon = label.find(folder_icon);
    // A label without the icon is not a folder row, and the click ends without a rebuild.
    if (icon == std::string::npos) {
        return;
    }
    const std::string_view folder =
        without_trailing_slashes(std::string_view(label).substr(icon + folder_icon.size()));
    change_and_rebuild(
        window, cells, [&](const std::vector<DiffEntry>& diff, std::vector<bool>& selected, auto&) {
            const auto positions = folder_entry_indices(diff, folder);
            // A partly ticked folder becomes fully ticked: 2 of 3 set gives 3 set, and only a full
            // one is cleared. Files in subfolders are not affected.
            const bool all_set =
                std::all_of(positions.begin(), positions.end(),
                            [&](size_t position) { return flag(selected, position); });
            for (const size_t position : positions) {
                if (position < selected.size()) {
                    selected[position] = !all_set;
                }
            }
        });
}

void on_toggle_file_selection(MainWindowWeak window, const SyncCells& cells,
                              const std::string& path) {
    change_and_rebuild(
        window, cells, [&](const std::vector<DiffEntry>& diff, std::vector<bool>& selected, auto&) {
            const auto found = std::find_if(diff.begin(), diff.end(), [&](const DiffEntry& entry) {
                return entry.path == path;
            });
            // When the path is not in the list, this equals the list's size and the test below
            // rejects it.
            const auto position = static_cast<size_t>(found - diff.begin());
            if (found != diff.end() && position < selected.size()) {
                selected[position] = !selected[position];
            }
        });
}

void on_toggle_row_selection(MainWindowWeak window, const SyncCells& cells, int position) {
    change_and_rebuild(window, cells, [&](auto&, std::vector<bool>& selected, auto&) {
        // The position indexes the differences, not the rows on screen, which also contain folder
        // rows. The sign is tested before the cast, as a negative value would turn into a huge
        // one.
        if (position >= 0 && static_cast<size_t>(position) < selected.size()) {
            selected[static_cast<size_t>(position)] = !selected[static_cast<size_t>(position)];
        }
    });
}

} // namespace app
