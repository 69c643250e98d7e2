/*
 * Compares a local folder with a server folder and uploads the ticked differences, with the slow
 * work done off the UI thread. A handler copies settings, paths and switches into a SyncJob, sets
 * the busy flags and starts a worker, which reaches the window only through closures given to
 * post_to_window. The list, its check marks and the folded folders live in shared cells, and a
 * worker refills the first two before it posts the redraw. An upload is a chain:
 * sync_upload_worker posts show_upload_result, which starts sync_recompare_worker, and the closure
 * posted by that one clears the last busy flags.
 */
#include "app/sync/sync_actions.h"

#include "app/main_window.h"
#include "app/sync/ssh_profile_fields.h"
#include "app/ui_handover.h"
#include "core/logger.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"
#include "sync/site_compare.h"
#include "sync/site_upload.h"

#include <cmath>
#include <thread>

#include <fmt/format.h>

namespace app {
namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

SyncSwitches switches_of(const MainWindow& window) {
    // The values fill the struct by position and are all bool, so a changed field order in
    // SyncSwitches would still compile and mix up the switches.
    return SyncSwitches{window.get_sync_delete_remote(), window.get_sync_show_added(),
                        window.get_sync_show_modified(), window.get_sync_show_deleted()};
}

// The profile the window shows, when one is.
std::optional<ProfileFields> shown_profile(const SyncServices& services) {
    // An empty result is not an error: job_from_window then accepts whatever settings are
    // configured.
    if (!services.profiles || !services.profile_index) {
        return std::nullopt;
    }
    const std::int32_t position = *services.profile_index;
    // Position -1 means no profile, and a position past the end, such as 3 with three profiles,
    // counts the same instead of reading outside the vector.
    if (position < 0 || static_cast<std::size_t>(position) >= services.profiles->size()) {
        return std::nullopt;
    }
    return read_profile((*services.profiles)[static_cast<std::size_t>(position)]);
}

// The action's job as the window sets it up, with one copy of the SSH settings; nothing (with
// the status set) when no settings are configured, or when they lead to another server or
// account than the profile on screen.
std::optional<SyncJob> job_from_window(MainWindowWeak window, MainWindow& shown,
                                       const SyncServices& services) {
    // The copy taken here is the one that is checked and then moved into the job, so the workers
    // connect with exactly the settings that passed the checks.
    auto config = services.ssh->get_config();
    // With a profile on screen, missing settings also end here, so the user is told to connect
    // rather than to configure.
    if (const auto profile = shown_profile(services);
        profile && (!config || !targets_profile(*config, *profile))) {
        show_action_status(shown, QStringLiteral("当前连接不是所选的SSH配置，请先点击「连接」"));
        return std::nullopt;
    }
    // Settings can be absent at this point only when no profile is shown.
    if (!config || config->host.empty() || config->username.empty()) {
        show_action_status(shown, QStringLiteral("请先在智能防护中配置 SSH 连接"));
        return std::nullopt;
    }
    // Paths and switches are read now, so edits in the window while the action runs do not reach
    // the job. The trailing empty value is the notice, which on_sync_compare may fill.
    return SyncJob{window,
                   services,
                   std::move(*config),
                   shown.get_sync_local_path().toStdString(),
                   shown.get_sync_remote_path().toStdString(),
                   switches_of(shown),
                   {}};
}

sftp_uploader::SessionOpener opener(const SyncJob& job) {
    // The closure owns a share of the manager and its own copy of the settings, so it outlives the
    // job it was made from and each call opens a session with the same settings.
    return [ssh = job.services.ssh, config = job.config] { return ssh->open_session(config); };
}

// Connects with the action's settings when the manager is not connected; the description of
// the detected server, or the error's text.
std::optional<Result<std::string>> connect_if_needed(const SyncJob& job) {
    // Callers test two levels: an empty optional means the connection already stood and there is
    // nothing to show, an inner error means the connect failed, and an inner value describes the
    // new connection.
    if (job.services.ssh->is_connected()) {
        return std::nullopt;
    }
    auto info = job.services.ssh->connect(job.config);
    if (!info) {
        return Result<std::string>(fail(info.error()));
    }
    return Result<std::string>(server_description(*info));
}

// Replaces the flags, then the list (one lock at a time), with the filtered comparison.
void store_result(const SyncJob& job, const DiffResult& result) {
    // The list is filtered before it is stored, so positions in the cells count the filtered
    // entries and not those of the comparison.
    auto shown = sftp_uploader::filter_diff(result.entries, job.switches.show_added,
                                            job.switches.show_modified, job.switches.show_deleted,
                                            job.switches.sync_delete);
    {
        // The block releases this lock before the diff lock is taken. The redraw code locks diff
        // first and selected second, so holding selected while waiting for diff could deadlock.
        std::lock_guard lock(job.services.cells.selected->mutex);
        // One unset mark per filtered entry keeps position i of the marks tied to position i of
        // the list.
        job.services.cells.selected->value.assign(shown.size(), false);
    }
    std::lock_guard lock(job.services.cells.diff->mutex);
    job.services.cells.diff->value = std::move(shown);
}

// Rebuilds the tree and returns the number of listed differences.
int rebuild_and_count(MainWindow& window, const SyncCells& cells) {
    // The same order as in the tree's click handlers: diff, selected, collapsed. All three stay
    // held through the rebuild, so the returned count belongs to the rows just built; it includes
    // entries hidden in folded folders.
    std::lock_guard diff_lock(cells.diff->mutex);
    std::lock_guard selected_lock(cells.selected->mutex);
    std::lock_guard collapsed_lock(cells.collapsed->mutex);
    rebuild_file_tree(window, cells.diff->value, cells.selected->value, cells.collapsed->value);
    return static_cast<int>(cells.diff->value.size());
}

void show_compare_failed(MainWindow& window, const QString& status) {
    // Undoes the two flags set by on_sync_compare. The cells are not touched, so the previous list
    // stays on screen.
    window.set_sync_busy(false);
    window.set_deploy_busy(false);
    show_action_status(window, status);
}

// The status with the action's notice, when it has one, on a line of its own below.
QString with_notice(const QString& status, const std::string& notice) {
    return notice.empty() ? status : status + QLatin1Char('\n') + text(notice);
}

void show_compare_result(MainWindow& window, const SyncCells& cells,
                         const sftp_uploader::CompareOutcome& outcome,
                         const std::string& remote_root, const std::string& notice) {
    // The count comes from the stored, filtered list, so it can be smaller than the number of
    // differences found when a kind is switched off.
    const int count = rebuild_and_count(window, cells);
    window.set_sync_diff_count(count);
    // An index kept from the previous list could point at an unrelated row of the new one.
    window.set_sync_current_index(-1);
    window.set_sync_busy(false);
    window.set_deploy_busy(false);
    show_action_status(window,
                       with_notice(text(compare_status_text(outcome, remote_root,
                                                            static_cast<std::size_t>(count))),
                                   notice));
}

// Why a compare failed, as the status says it.
QString compare_failure_text(const sftp_uploader::CompareFailure& failure) {
    // There is no default case, so a compiler that warns about incomplete switches can point out a
    // newly added step. RemoteScan leaves the switch and shares the final return.
    switch (failure.step) {
    case sftp_uploader::CompareStep::LocalScan:
        return text(fmt::format("扫描本地失败: {}", failure.error.to_string()));
    case sftp_uploader::CompareStep::Connect:
        return connect_failed_text(failure.error);
    case sftp_uploader::CompareStep::UnsafeRoot:
        return text(failure.error.message());
    case sftp_uploader::CompareStep::RemoteScan:
        break;
    }
    return text(fmt::format("扫描远程失败: {}", failure.error.to_string()));
}

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::app");
}

// The final status of an upload, also written to the log line by line.
void show_upload_final_status(MainWindow& window, const UploadSummary& summary,
                              const std::string& status) {
    const bool troubled = !summary.failures.empty() || summary.connection_lost;
    // Cuts the status at line breaks. For "a\nb" the first pass logs "a" and drops two characters,
    // and the second finds no break, logs "b" and empties the rest; the min calls keep both cuts
    // within the text.
    for (std::string_view rest = status; !rest.empty();) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        if (troubled) {
            // The line is passed as an argument and not as the format, so braces in a file name
            // are not read as placeholders.
            log()->warn("{}", rest.substr(0, end));
        } else {
            log()->info("{}", rest.substr(0, end));
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // sync_busy was set for the re-compare by show_upload_result, while deploy_busy has been set
    // since the upload was started; sync_uploading is already cleared by now.
    window.set_sync_busy(false);
    window.set_deploy_busy(false);
    show_action_status(window, text(status));
}

void show_recompare_result(MainWindow& window, const SyncCells& cells,
                           const UploadSummary& summary) {
    const int count = rebuild_and_count(window, cells);
    window.set_sync_diff_count(count);
    window.set_sync_selected_count(0);
    // Passing a count, even 0, tells upload_result_text that the re-compare succeeded; the failure
    // paths pass std::nullopt.
    show_upload_final_status(window, summary,
                             upload_result_text(summary, static_cast<std::size_t>(count)));
}

void show_upload_failed(MainWindow& window, const QString& status) {
    // For uploads that end before any transfer. sync_busy is left alone because the upload handler
    // does not set it; only show_upload_result does.
    window.set_sync_uploading(false);
    window.set_deploy_busy(false);
    show_action_status(window, status);
}

void show_upload_progress(MainWindow& window, const sftp_uploader::UploadReport& report) {
    // Failed files count as done: 3 succeeded and 1 failed of 8 give 50 percent. The total must
    // not be 0, and the handler refuses an empty selection before a worker starts.
    const double percent = static_cast<double>(report.succeeded + report.failed) /
                           static_cast<double>(report.total) * 100;
    show_action_progress(window, percent);
    // Rounded down, so 2 of 3 reads 66% and the text does not show 100% while a file is
    // outstanding.
    show_action_status(
        window, text(fmt::format("上传中 {}/{} ({}%), {} 失败", report.succeeded, report.total,
                                 static_cast<long long>(std::floor(percent)), report.failed)));
}

} // namespace

void show_action_status(MainWindow& window, const QString& status) {
    window.set_sync_status(status);
    window.set_deploy_status_text(status);
}

void show_action_progress(MainWindow& window, double percent) {
    window.set_upload_progress(percent);
    window.set_deploy_progress(percent);
}

std::string server_description(const ServerInfo& info) {
    return fmt::format("{} ({}) - {}", info.os_release, info.os_type, info.engine);
}

QString connect_failed_text(const AppError& error) {
    return text(fmt::format("SSH连接失败: {}", error.to_string()));
}

void on_sync_compare(MainWindowWeak window, const SyncServices& services) {
    MainWindow& shown = window.upgrade();
    // Checked before any flag is set, so a refused action leaves nothing to undo.
    auto prepared = job_from_window(window, shown, services);
    if (!prepared) {
        return;
    }
    SyncJob job = std::move(*prepared);
    // The compare goes on when the folders cannot be stored; its result says so.
    for (const auto& [key, value] : {std::pair{"config.sftp_local_path", &job.local_root},
                                     std::pair{"config.sftp_remote_path", &job.remote_root}}) {
        VoidResult stored;
        {
            // The guard lives in its own block so that the database is unlocked again before the
            // error is logged.
            auto guard = services.database->lock();
            stored = db::repositories::set_config(guard.connection(), key, *value);
        }
        if (!stored) {
            job.notice = fmt::format("同步目录未能保存: {}", stored.error().to_string());
            log()->error("保存 {} 失败: {}", key, stored.error().to_string());
            // Stops at the first failure, since the notice holds one message; if the local path
            // fails, the remote path is not tried.
            break;
        }
    }
    shown.set_sync_busy(true);
    shown.set_deploy_busy(true);
    show_action_status(shown, QStringLiteral("正在对比..."));
    // The job is moved into the closure and is gone even if no thread starts, so the failure
    // callback uses only the window and the error. It may capture by reference because
    // start_worker calls it before returning.
    start_worker([job = std::move(job)]() mutable { sync_compare_worker(std::move(job)); },
                 [&](const std::string& error) { show_compare_failed(shown, text(error)); });
}

void sync_compare_worker(SyncJob job) {
    if (auto connected = connect_if_needed(job)) {
        if (!*connected) {
            post_to_window(
                job.window,
                [status = with_notice(connect_failed_text(connected->error()), job.notice)](
                    MainWindow& shown) { show_compare_failed(shown, status); });
            return;
        }
        // Posted before the scan, so the window can show the new connection while the folders are
        // still being read.
        post_to_window(job.window, [description = text(**connected)](MainWindow& shown) {
            shown.set_ssh_connected(true);
            shown.set_ssh_status(description);
        });
    }
    // Receives a way to open sessions rather than an open one, which is why a connect error can
    // still come back here as a failed step.
    auto result = sftp_uploader::compare_folders(opener(job), job.local_root, job.remote_root,
                                                 job.switches.sync_delete);
    if (!result) {
        post_to_window(job.window,
                       [status = with_notice(compare_failure_text(result.error()), job.notice)](
                           MainWindow& shown) { show_compare_failed(shown, status); });
        return;
    }
    // Must come before the post: the closure builds its rows from the cells, and the result is
    // moved away in that same call.
    store_result(job, result->diff);
    post_to_window(job.window, [cells = job.services.cells, outcome = std::move(*result),
                                root = job.remote_root, notice = job.notice](MainWindow& shown) {
        show_compare_result(shown, cells, outcome, root, notice);
    });
}

void on_sync_upload_selected(MainWindowWeak window, const SyncServices& services) {
    MainWindow& shown = window.upgrade();
    auto prepared = job_from_window(window, shown, services);
    if (!prepared) {
        return;
    }
    SyncJob job = std::move(*prepared);
    // Read here because the worker must not touch the window.
    const bool backup_before = shown.get_sftp_backup_before();
    std::vector<DiffEntry> selection;
    {
        // Both locks are held together so that list and marks match. The chosen entries are
        // copies, so later changes to the list do not alter a running upload.
        std::lock_guard diff_lock(services.cells.diff->mutex);
        std::lock_guard selected_lock(services.cells.selected->mutex);
        selection = selected_entries(services.cells.diff->value, services.cells.selected->value);
    }
    // Tested before the flags are set; returning after them would leave the window busy with no
    // worker to clear it.
    if (selection.empty()) {
        return;
    }
    shown.set_sync_uploading(true);
    shown.set_deploy_busy(true);
    // Clears the 100 that an earlier upload left on the progress bars.
    show_action_progress(shown, 0);
    show_action_status(shown, text(fmt::format("上传中 0/{}...", selection.size())));
    start_worker(
        [job = std::move(job), selection = std::move(selection), backup_before]() mutable {
            sync_upload_worker(std::move(job), std::move(selection), backup_before);
        },
        [&](const std::string& error) { show_upload_failed(shown, text(error)); });
}

void sync_upload_worker(SyncJob job, std::vector<DiffEntry> selection, bool backup_before) {
    if (auto connected = connect_if_needed(job)) {
        if (!*connected) {
            post_to_window(job.window,
                           [status = connect_failed_text(connected->error())](MainWindow& shown) {
                               show_upload_failed(shown, status);
                           });
            return;
        }
        post_to_window(job.window, [](MainWindow& shown) { shown.set_ssh_connected(true); });
    }
    // This one session serves the root check, the clean-up and the upload, which also gets
    // opener(job) for opening more.
    auto session = job.services.ssh->open_session(job.config);
    if (!session) {
        post_to_window(job.window, [status = connect_failed_text(session.error())](
                                       MainWindow& shown) { show_upload_failed(shown, status); });
        return;
    }
    auto root =
        sftp_uploader::check_remote_root(*session, job.remote_root, job.switches.sync_delete);
    // Collects the reason to end before any transfer, so that these cases share one closing path
    // below.
    std::optional<QString> stopped;
    if (!root) {
        stopped = text(fmt::format("上传失败: {}", root.error().to_string()));
    } else if (!root->unsafe.empty()) {
        stopped = text(root->unsafe);
    } else if (root->missing) {
        // The first deploy into a new folder: the folder is made once, up front, so that a
        // folder that cannot be made is one error naming it rather than one per file.
        if (auto made = sftp_uploader::make_remote_root(*session, job.remote_root); !made) {
            stopped = text(fmt::format("上传失败: {}", made.error().message()));
        }
    }
    if (stopped) {
        post_to_window(job.window, [status = *stopped](MainWindow& shown) {
            show_upload_failed(shown, status);
        });
        return;
    }
    UploadSummary summary;
    // A failed clean-up does not stop the upload; the count just stays 0.
    if (auto removed = sftp_uploader::remove_stale_temporaries(*session, job.remote_root)) {
        summary.stale_temporaries_removed = *removed;
    }
    sftp_uploader::UploadOptions options;
    options.sync_delete = job.switches.sync_delete;
    options.backup_before = backup_before;
    // A configured 0 is raised to 1, so at least one session is asked for.
    options.sessions = std::max(1u, job.services.upload_sessions);
    options.backup_base = job.services.backup_base;
    // The progress callback keeps its own window handle and copies each report into the posted
    // closure, which may run after the callback has returned.
    auto outcome = sftp_uploader::upload_entries(
        *session, opener(job), job.local_root, job.remote_root, selection, options,
        [window = job.window](const sftp_uploader::UploadReport& report) {
            post_to_window(window,
                           [report](MainWindow& shown) { show_upload_progress(shown, report); });
        });
    // Copied field by field because the summary already holds the number of removed temporaries,
    // which the outcome must not overwrite.
    summary.succeeded = outcome.succeeded;
    summary.failures = std::move(outcome.failures);
    summary.connection_lost = outcome.connection_lost;
    summary.not_attempted = outcome.not_attempted;
    const MainWindowWeak window = job.window; // before job moves into the closure
    post_to_window(window,
                   [job = std::move(job), summary = std::move(summary)](MainWindow& shown) mutable {
                       show_upload_result(shown, std::move(job), std::move(summary));
                   });
}

void show_upload_result(MainWindow& window, SyncJob job, UploadSummary summary) {
    // The list is stale until the re-compare replaces it: keep its actions disabled.
    window.set_sync_busy(true);
    // deploy_busy is left set on purpose of the chain: it is cleared together with sync_busy once
    // the re-compare ends.
    window.set_sync_uploading(false);
    show_action_progress(window, 100);
    show_action_status(window, text(upload_ended_text(summary)));
    // Read again because the switches may have changed during the upload; the new list follows
    // what the window says now, while the upload ran with the earlier values.
    job.switches = switches_of(window);
    // The summary is copied into the closure and not moved, since the failure callback still needs
    // it to show the counts when no thread can be started.
    start_worker([job = std::move(job),
                  summary]() mutable { sync_recompare_worker(std::move(job), std::move(summary)); },
                 [&](const std::string& error) {
                     show_upload_final_status(window, summary,
                                              upload_result_text(summary, std::nullopt, error));
                 });
}

void sync_recompare_worker(SyncJob job, UploadSummary summary) {
    auto result = sftp_uploader::compare_folders(opener(job), job.local_root, job.remote_root,
                                                 job.switches.sync_delete);
    if (!result) {
        // Turned back into a std::string because upload_result_text puts it into its own first
        // line, after the upload's counts.
        const std::string error = compare_failure_text(result.error()).toStdString();
        post_to_window(job.window, [summary = std::move(summary), error](MainWindow& shown) {
            show_upload_final_status(shown, summary,
                                     upload_result_text(summary, std::nullopt, error));
        });
        return;
    }
    store_result(job, result->diff);
    // Adds to what was removed before the upload: 2 then and 1 now are reported as 3. It has to
    // happen before the summary is moved into the closure.
    summary.stale_temporaries_removed += result->stale_temporaries_removed;
    post_to_window(job.window,
                   [cells = job.services.cells, summary = std::move(summary)](MainWindow& shown) {
                       show_recompare_result(shown, cells, summary);
                   });
}

} // namespace app
