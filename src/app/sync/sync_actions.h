#pragma once

#include "app/main_window_weak.h"
#include "app/sync/sync_tree.h"
#include "server/ssh_config.h"
#include "sync/diff_entry.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class SshManager;

namespace db {
class DbManager;
}

namespace app {

class MainWindow;

// What the compare-and-upload window's actions share.
struct SyncServices {
    std::shared_ptr<db::DbManager> database;
    std::shared_ptr<SshManager> ssh;
    SyncCells cells;
    // SSH sessions an upload runs in parallel. Progress is shown in list order whatever the
    // number.
    unsigned upload_sessions = 4;
    // Where upload runs keep their backups; empty: "<login directory>/.velmora-backups".
    std::string backup_base;
};

// What the switches of the window said when an action started.
struct SyncSwitches {
    bool sync_delete = false;
    bool show_added = true;
    bool show_modified = true;
    bool show_deleted = true;
};

// "对比": checks the SSH settings, stores the two paths, sets sync_busy and starts
// sync_compare_worker with one copy of the settings for every session of the action.
void on_sync_compare(MainWindowWeak window, const SyncServices& services);

// "上传选中": checks the SSH settings, takes the selected entries and starts
// sync_upload_worker; an empty selection does nothing. The upload's re-compare follows.
void on_sync_upload_selected(MainWindowWeak window, const SyncServices& services);

// The action's state handed from thread to thread.
struct SyncJob {
    MainWindowWeak window;
    SyncServices services;
    SshConfig config; // copied once by the handler
    std::string local_root;
    std::string remote_root;
    SyncSwitches switches;
};

void sync_compare_worker(SyncJob job);
void sync_upload_worker(SyncJob job, std::vector<DiffEntry> selection, bool backup_before);
void sync_recompare_worker(SyncJob job);

// The closure that ends an upload: shows the counts, keeps sync_busy set and starts the
// re-compare (whose result clears it).
void show_upload_result(MainWindow& window, SyncJob job, std::size_t succeeded, std::size_t failed);

} // namespace app
