#pragma once

#include "app/main_window_weak.h"
#include "app/sync/sync_status_text.h"
#include "app/sync/sync_tree.h"
#include "core/error.h"
#include "core/thread_start.h"
#include "server/server_info.h"
#include "server/ssh_config.h"
#include "sync/diff_entry.h"
#include "sync/site_upload.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
    unsigned upload_sessions = sftp_uploader::default_upload_sessions;
    // Where upload runs keep their backups; empty: "<login directory>/.velmora-backups".
    std::string backup_base;
    // The saved SSH profiles as stored and the shown position (-1: none), both used on the
    // UI thread only; and the position shown when a connect last succeeded. Without them no
    // profile counts as shown.
    std::shared_ptr<std::vector<nlohmann::json>> profiles;
    std::shared_ptr<std::int32_t> profile_index;
    std::shared_ptr<LockedCell<std::int32_t>> connected_profile_index;
};

// What the switches of the window said when an action started.
struct SyncSwitches {
    bool sync_delete = false;
    bool show_added = true;
    bool show_modified = true;
    bool show_deleted = true;
};

// "对比": checks that the SSH settings are those of the shown profile (or any at all when
// none is shown), stores the two paths, sets sync_busy and starts
// sync_compare_worker with one copy of the settings for every session of the action.
void on_sync_compare(MainWindowWeak window, const SyncServices& services);

// "上传选中": checks the SSH settings as "对比" does, takes the selected entries and starts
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
    std::string notice; // told below the action's result: a setting that could not be stored
};

void sync_compare_worker(SyncJob job);
// Makes a missing remote root first and removes the temporaries of earlier cut-off uploads.
void sync_upload_worker(SyncJob job, std::vector<DiffEntry> selection, bool backup_before);
// Compares again after an upload; a compare that fails leaves the list as it was and says so.
void sync_recompare_worker(SyncJob job, UploadSummary summary);

// The closure that ends an upload: shows the counts and the failed files, keeps sync_busy
// set and starts the re-compare (whose result clears it and keeps the failures shown).
void show_upload_result(MainWindow& window, SyncJob job, UploadSummary summary);

// Texts and progress of a compare or upload, shown both in the window and in the one-click
// page's deploy panel.
void show_action_status(MainWindow& window, const QString& status);
void show_action_progress(MainWindow& window, double percent);

// "{os_release} ({os_type}) - {engine}".
std::string server_description(const ServerInfo& info);
// "SSH连接失败: {error}".
QString connect_failed_text(const AppError& error);

// Starts a detached worker; when no thread can be made, `failed` gets the reason at once.
template <typename Body, typename Failed> void start_worker(Body body, Failed failed) {
    try {
        thread_start::start(std::move(body)).detach();
    } catch (const std::system_error& error) {
        failed(fmt::format("无法启动工作线程: {}", error.what()));
    }
}

} // namespace app
