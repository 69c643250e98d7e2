/*
 * Handles the folder choices and the scan that precedes a run. on_scan_files() reads both folders
 * on the UI thread, marks the page busy and starts scan_files_worker(), which counts without
 * touching the window and posts the counts to show_scan_result(). The busy flag is cleared there,
 * or in the catch block when no thread starts, so a new way out must clear it too.
 */
#include "app/one_click/one_click_folders.h"

#include "app/main_window.h"
#include "app/one_click/one_click_texts.h"
#include "app/ui_handover.h"
#include "core/logger.h"
#include "core/thread_start.h"

#include <system_error>

namespace app {

namespace {

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

QString to_text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

void scan_files_worker(const std::filesystem::path& input_dir,
                       const std::filesystem::path& output_dir, MainWindowWeak window) {
    const ScanCounts counts = scan_folder(input_dir, output_dir);
    // The counts are captured by value, because the worker may have returned by the time the
    // closure runs.
    post_to_window(std::move(window),
                   [counts](MainWindow& shown) { show_scan_result(shown, counts); });
}

} // namespace

void on_choose_input_dir(MainWindowWeak window, const FolderPicker& pick) {
    // The window must exist when the dialog opens, hence upgrade(); by the time a folder is chosen
    // it may be gone, so the callback uses try_upgrade() and drops the choice.
    pick(window.upgrade(), [window](const QString& folder) {
        MainWindow* shown = window.try_upgrade();
        if (shown == nullptr) {
            return;
        }
        shown->set_input_dir(folder);
        // A new input folder replaces the output folder too, even one the user chose before.
        shown->set_output_dir(to_text(default_output_dir(to_path(folder))));
    });
}

void on_choose_output_dir(MainWindowWeak window, const FolderPicker& pick) {
    pick(window.upgrade(), [window](const QString& folder) {
        if (MainWindow* shown = window.try_upgrade()) {
            shown->set_output_dir(folder);
        }
    });
}

void on_scan_files(MainWindowWeak window) {
    MainWindow& shown = window.upgrade();
    const QString input_dir = shown.get_input_dir();
    // Checked before the busy flag is set, so this return leaves nothing to undo.
    if (input_dir.isEmpty()) {
        shown.set_status_text(QStringLiteral("请先选择输入目录"));
        return;
    }
    shown.set_optimize_busy(true);
    shown.set_status_text(QStringLiteral("扫描文件中..."));
    shown.set_log_text(QStringLiteral("[扫描] 正在分析目录...\n"));
    try {
        // The output folder is left out as the run leaves it out, should it lie in the site.
        thread_start::start(scan_files_worker, to_path(input_dir), to_path(shown.get_output_dir()),
                            window)
            .detach();
    } catch (const std::system_error& error) {
        // Without a worker the scan would never report and the button would stay disabled.
        logger::get("corvane::app")->error("无法启动扫描线程: {}", error.what());
        shown.set_optimize_busy(false);
        shown.set_status_text(QStringLiteral("扫描失败"));
        shown.set_log_text(shown.get_log_text() +
                           QStringLiteral("[扫描] 无法启动扫描线程: %1\n").arg(error.what()));
    }
}

// Writes window properties, so it belongs on the UI thread; the worker reaches it through
// post_to_window().
void show_scan_result(MainWindow& window, const ScanCounts& counts) {
    window.set_scan_total_count(window_count(counts.total));
    window.set_scan_html_count(window_count(counts.html));
    window.set_scan_image_count(window_count(counts.images));
    window.set_scan_css_count(window_count(counts.css));
    window.set_scan_js_count(window_count(counts.js));
    window.set_scan_other_count(window_count(counts.other));
    window.set_seo_step(2);
    window.set_action_button_text(QStringLiteral("确认优化"));
    window.set_optimize_busy(false);
    window.set_status_text(QStringLiteral("扫描完成，请确认优化"));
    window.set_log_text(
        QString::fromStdString(scan_result_log(window.get_log_text().toStdString(), counts)));
}

} // namespace app
