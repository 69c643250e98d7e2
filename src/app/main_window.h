#pragma once

#include "app/file_row.h"
#include "app/file_row_model.h"
#include "app/main_window_weak.h"
#include "app/window_interface_macros.h"
#include "core/error.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace app {

// The one main window: its typed properties and callbacks are the whole interface between
// the program and the QML user interface. The UI reads properties, writes the two-way bound
// ones and invokes callbacks; handlers installed at start-up write properties. Everything
// here belongs to the UI thread; other threads reach the window only through posted closures
// that carry a MainWindowWeak.
class MainWindow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program creates the main window")

    // Navigation and overlays
    VELMORA_PROPERTY(int, current_page, 0)
    VELMORA_PROPERTY(bool, config_page_visible, false)
    VELMORA_PROPERTY(bool, about_visible, false)
    VELMORA_PROPERTY(bool, update_prompt_visible, false)
    VELMORA_PROPERTY(bool, extension_prompt_visible, false)
    VELMORA_PROPERTY(bool, sync_window_visible, false)
    VELMORA_PROPERTY(QString, status_text, QStringLiteral("就绪"))

    // One-click SEO page and folder bar
    VELMORA_PROPERTY(QString, input_dir, {})
    VELMORA_PROPERTY(QString, output_dir, {})
    VELMORA_PROPERTY(QString, action_button_text, QStringLiteral("开始优化"))
    VELMORA_PROPERTY(int, seo_step, 0)
    VELMORA_PROPERTY(bool, optimize_busy, false)
    VELMORA_PROPERTY(QString, log_text, QStringLiteral(" 就绪\n"))
    VELMORA_PROPERTY(double, image_quality, 80)
    VELMORA_PROPERTY(QString, output_format, QStringLiteral("webp"))
    VELMORA_PROPERTY(bool, generate_responsive, true)
    VELMORA_PROPERTY(bool, seo_enhancement, true)
    VELMORA_PROPERTY(bool, generate_sitemap, true)
    VELMORA_PROPERTY(bool, generate_robots, true)
    VELMORA_PROPERTY(QString, site_url, {})
    VELMORA_PROPERTY(int, scan_total_count, 0)
    VELMORA_PROPERTY(int, scan_html_count, 0)
    VELMORA_PROPERTY(int, scan_image_count, 0)
    VELMORA_PROPERTY(int, scan_css_count, 0)
    VELMORA_PROPERTY(int, scan_js_count, 0)
    VELMORA_PROPERTY(int, scan_other_count, 0)
    VELMORA_PROPERTY(QString, result_original_size, {})
    VELMORA_PROPERTY(QString, result_new_size, {})
    VELMORA_PROPERTY(QString, result_saved_percent, {})
    VELMORA_PROPERTY(QString, result_image_count, QStringLiteral("0"))
    VELMORA_PROPERTY(QString, result_alt_count, QStringLiteral("0"))
    VELMORA_PROPERTY(QString, result_score, QStringLiteral("0"))
    VELMORA_PROPERTY(int, result_processed_count, 0)
    VELMORA_PROPERTY(int, result_skipped_count, 0)
    // Why the output holds some converted images' sources too; empty when it holds none.
    VELMORA_PROPERTY(QString, result_kept_sources_note, {})
    VELMORA_PROPERTY(double, optimize_progress, 0)
    VELMORA_PROPERTY(QString, optimize_progress_text, {})
    VELMORA_PROPERTY(double, image_progress, 0)
    VELMORA_PROPERTY(QString, deploy_status_text, {})
    VELMORA_PROPERTY(double, deploy_progress, 0)
    VELMORA_PROPERTY(bool, deploy_busy, false)
    VELMORA_PROPERTY(QString, analysis_site_url, {})
    VELMORA_PROPERTY(QString, analysis_report, {})

    // Compare-and-upload window and SSH connection
    VELMORA_PROPERTY(QString, sync_local_path, {})
    VELMORA_PROPERTY(QString, sync_remote_path, QStringLiteral("/var/www/html"))
    VELMORA_PROPERTY(bool, sync_show_added, true)
    VELMORA_PROPERTY(bool, sync_show_modified, true)
    VELMORA_PROPERTY(bool, sync_show_deleted, true)
    VELMORA_PROPERTY(bool, sync_delete_remote, false)
    VELMORA_PROPERTY(bool, sftp_auto_upload, false)
    VELMORA_PROPERTY(bool, sftp_backup_before, true)
    Q_PROPERTY(app::FileRowModel* sync_file_rows READ sync_file_rows_model CONSTANT)
    VELMORA_PROPERTY(int, sync_selected_count, 0)
    VELMORA_PROPERTY(int, sync_diff_count, 0)
    VELMORA_PROPERTY(int, sync_current_index, -1)
    VELMORA_PROPERTY(QString, sync_status, {})
    VELMORA_PROPERTY(bool, sync_busy, false)
    VELMORA_PROPERTY(bool, sync_uploading, false)
    VELMORA_PROPERTY(double, upload_progress, 0)
    VELMORA_PROPERTY(QString, ssh_profiles_json, QStringLiteral("[]"))
    VELMORA_PROPERTY(int, ssh_profile_index, -1)
    VELMORA_PROPERTY(QString, ssh_profile_label, {})
    VELMORA_PROPERTY(QString, ssh_host, {})
    VELMORA_PROPERTY(QString, ssh_user, {})
    VELMORA_PROPERTY(QString, ssh_password, {})
    VELMORA_PROPERTY(QString, ssh_port, QStringLiteral("22"))
    VELMORA_PROPERTY(QString, ssh_key_path, {})
    VELMORA_PROPERTY(bool, ssh_connected, false)
    VELMORA_PROPERTY(QString, ssh_status, {})

    // Settings page and dialogs
    VELMORA_PROPERTY(bool, check_update_on_startup, true)
    VELMORA_PROPERTY(QString, app_version, QStringLiteral("1.0.0"))
    VELMORA_PROPERTY(QString, new_version, {})
    VELMORA_PROPERTY(QString, token_text, {})
    VELMORA_PROPERTY(bool, token_flag, false)
    VELMORA_PROPERTY(bool, token_configured, false)
    VELMORA_PROPERTY(QString, token_error_text, {})  // why the last save left the page open
    VELMORA_PROPERTY(QString, update_check_text, {}) // the About box's "检查更新" outcome

    // Callbacks: the five tabs
    VELMORA_CALLBACK(open_native_page)
    VELMORA_CALLBACK(open_seo_web_page)
    VELMORA_CALLBACK(open_ops_page)
    VELMORA_CALLBACK(show_config_page)
    VELMORA_CALLBACK(show_about)

    // Callbacks: one-click SEO page
    VELMORA_CALLBACK(choose_input_dir)
    VELMORA_CALLBACK(choose_output_dir)
    VELMORA_CALLBACK(scan_files)
    VELMORA_CALLBACK(start_optimization)
    VELMORA_CALLBACK_1(seo_site_url_changed, QString)
    VELMORA_CALLBACK_1(open_in_browser, QString)
    VELMORA_CALLBACK(run_smart_analysis)
    VELMORA_CALLBACK(open_sync_window)

    // Callbacks: compare-and-upload window and SSH connection
    VELMORA_CALLBACK(close_sync_window)
    VELMORA_CALLBACK(open_ssh_settings)
    VELMORA_CALLBACK_1(select_ssh_profile, int)
    VELMORA_CALLBACK(ssh_connect)
    VELMORA_CALLBACK(ssh_disconnect)
    VELMORA_CALLBACK(protection_ssh_connect)
    VELMORA_CALLBACK(protection_ssh_disconnect)
    VELMORA_CALLBACK(sync_compare)
    VELMORA_CALLBACK(sync_upload_selected)
    VELMORA_CALLBACK(sync_select_all)
    VELMORA_CALLBACK(sync_deselect_all)
    VELMORA_CALLBACK_1(toggle_folder, QString)
    VELMORA_CALLBACK_1(toggle_folder_selection, QString)
    VELMORA_CALLBACK_1(toggle_file_selection, QString)
    VELMORA_CALLBACK_1(toggle_row_selection, int)

    // Callbacks: settings page and dialogs
    VELMORA_CALLBACK(close_about)
    VELMORA_CALLBACK(check_update)
    VELMORA_CALLBACK(close_config_page)
    VELMORA_CALLBACK_2(save_token, QString, bool)
    VELMORA_CALLBACK(update_remind_later)
    VELMORA_CALLBACK(update_now)
    VELMORA_CALLBACK(extension_remind_later)
    VELMORA_CALLBACK(open_extension_folder)

public:
    // Builds the window with every property at its default and the QML frame, hidden. Needs
    // the UI platform (UiPlatform); fails with the QML engine's errors.
    static Result<std::shared_ptr<MainWindow>> create();
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // A weak handle for closures and workers; only this (the UI) thread may upgrade it.
    MainWindowWeak as_weak();

    // The platform window that shows the QML frame (the web view host parents to it).
    QQuickWindow* window_handle() const { return view_; }

    // Makes the window visible; fails when the platform cannot show it.
    VoidResult show();

    QList<FileRow> get_sync_file_rows() const { return sync_file_rows_->rows(); }
    void set_sync_file_rows(QList<FileRow> rows) { sync_file_rows_->replace(std::move(rows)); }
    FileRowModel* sync_file_rows_model() const { return sync_file_rows_; }

private:
    MainWindow();
    VoidResult build_view();

    FileRowModel* sync_file_rows_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* view_ = nullptr; // owned; released before the engine
};

} // namespace app
