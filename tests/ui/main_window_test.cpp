/*
 * Pins down the interface that the main window offers to QML: its properties with their defaults,
 * its change signals, its callbacks and its weak handle. Two static tables describe the expected
 * properties and callbacks, and the tests compare them with the class's meta-object, so an
 * addition to the class without a row here fails on the count. Callbacks are run as QML text,
 * first without handlers and then with handlers that write name and arguments into a list. That
 * list is compared with the string stored in the table.
 */
#include "support/main_window_fixture.h"

#include <QColor>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSet>
#include <QThread>
#include <functional>
#include <thread>
#include <vector>

using app::MainWindow;

namespace {

using Calls = std::vector<std::string>;

// One expected property. An invalid value means that only the name and the position are checked.
struct PropertyDefault {
    const char* name;
    QVariant value;
};

// Makes a QString variant from UTF-8, so that the comparison of types as well as that of values
// sees a QString.
QVariant text(const char* value) {
    return QString::fromUtf8(value);
}

// Every property of the window with its default, in declaration order.
const std::vector<PropertyDefault>& property_defaults() {
    // The kind of literal matters because types are compared too: an int property needs 0, a
    // floating-point one 0.0. Rows are matched by index, so a new property needs its row at the
    // same place as in the class.
    static const std::vector<PropertyDefault> defaults = {
        {"current_page", 0},
        {"config_page_visible", false},
        {"about_visible", false},
        {"update_prompt_visible", false},
        {"extension_prompt_visible", false},
        {"sync_window_visible", false},
        {"status_text", text("就绪")},
        {"input_dir", text("")},
        {"output_dir", text("")},
        {"action_button_text", text("开始优化")},
        {"seo_step", 0},
        {"optimize_busy", false},
        {"log_text", text(" 就绪\n")},
        {"image_quality", 80.0},
        {"output_format", text("webp")},
        {"generate_responsive", true},
        {"seo_enhancement", true},
        {"generate_sitemap", true},
        {"generate_robots", true},
        {"site_url", text("")},
        {"scan_total_count", 0},
        {"scan_html_count", 0},
        {"scan_image_count", 0},
        {"scan_css_count", 0},
        {"scan_js_count", 0},
        {"scan_other_count", 0},
        {"result_original_size", text("")},
        {"result_new_size", text("")},
        {"result_saved_percent", text("")},
        {"result_image_count", text("0")},
        {"result_alt_count", text("0")},
        {"result_score", text("0")},
        {"result_processed_count", 0},
        {"result_skipped_count", 0},
        {"result_kept_sources_note", text("")},
        {"optimize_progress", 0.0},
        {"optimize_progress_text", text("")},
        {"image_progress", 0.0},
        {"deploy_status_text", text("")},
        {"deploy_progress", 0.0},
        {"deploy_busy", false},
        {"analysis_site_url", text("")},
        {"analysis_report", text("")},
        {"sync_local_path", text("")},
        {"sync_remote_path", text("/var/www/html")},
        {"sync_show_added", true},
        {"sync_show_modified", true},
        {"sync_show_deleted", true},
        {"sync_delete_remote", false},
        {"sftp_auto_upload", false},
        {"sftp_backup_before", true},
        {"sync_file_rows", {}}, // a model, checked apart
        {"sync_selected_count", 0},
        {"sync_diff_count", 0},
        {"sync_current_index", -1},
        {"sync_status", text("")},
        {"sync_busy", false},
        {"sync_uploading", false},
        {"upload_progress", 0.0},
        {"ssh_profiles_json", text("[]")},
        {"ssh_profile_index", -1},
        {"ssh_profile_label", text("")},
        {"ssh_host", text("")},
        {"ssh_user", text("")},
        {"ssh_password", text("")},
        {"ssh_port", text("22")},
        {"ssh_key_path", text("")},
        {"ssh_connected", false},
        {"ssh_status", text("")},
        {"check_update_on_startup", true},
        {"app_version", text("1.0.0")},
        {"new_version", text("")},
        {"token_text", text("")},
        {"token_flag", false},
        {"token_configured", false},
        {"token_error_text", text("")},
        {"update_check_text", text("")},
    };
    return defaults;
}

// One callback. The recorded string is exactly what its handler must write when qml_call runs: the
// name, then each argument after a space.
struct CallbackCase {
    const char* name;
    const char* qml_call; // how the QML invokes it
    std::function<void(MainWindow&, Calls&)> install;
    std::string recorded;
};

// Installs a handler that records the callback's name and its arguments.
template <typename... Args>
auto recorder(void (MainWindow::*install)(std::function<void(Args...)>), std::string name) {
    // The argument types are deduced from the setter, so one template serves every callback. The
    // returned function installs the handler later, on the window it is given; the handler refers
    // to the caller's list, which must outlive the calls.
    return [install, name](MainWindow& window, Calls& calls) {
        (window.*install)([&calls, name](Args... arguments) {
            // The fold below appends the arguments from left to right: save_token('tok-1', true)
            // grows from "save_token" to "save_token tok-1" to "save_token tok-1 true". Without
            // arguments it expands to nothing and the bare name is recorded.
            std::string entry = name;
            ((entry += " " + QVariant::fromValue(arguments).toString().toStdString()), ...);
            calls.push_back(entry);
        });
    };
}

// Builds a whole row from one name: scan_files gives the name "scan_files", the QML
// "app.scan_files()", a recorder on on_scan_files and the recorded text "scan_files".
#define NO_ARGUMENTS(name)                                                                         \
    { #name, "app." #name "()", recorder(&MainWindow::on_##name, #name), #name }

// The rows with arguments use values that a careless conversion would spoil: non-ASCII text, an
// emoji, a path with a space and a negative index.
const std::vector<CallbackCase>& callback_cases() {
    static const std::vector<CallbackCase> cases = {
        NO_ARGUMENTS(open_native_page),
        NO_ARGUMENTS(open_seo_web_page),
        NO_ARGUMENTS(open_ops_page),
        NO_ARGUMENTS(show_config_page),
        NO_ARGUMENTS(show_about),
        NO_ARGUMENTS(choose_input_dir),
        NO_ARGUMENTS(choose_output_dir),
        NO_ARGUMENTS(scan_files),
        NO_ARGUMENTS(start_optimization),
        {"seo_site_url_changed", "app.seo_site_url_changed('https://例子.cn')",
         recorder(&MainWindow::on_seo_site_url_changed, "seo_site_url_changed"),
         "seo_site_url_changed https://例子.cn"},
        {"open_in_browser", "app.open_in_browser('https://a.test/x')",
         recorder(&MainWindow::on_open_in_browser, "open_in_browser"),
         "open_in_browser https://a.test/x"},
        NO_ARGUMENTS(run_smart_analysis),
        NO_ARGUMENTS(open_sync_window),
        NO_ARGUMENTS(close_sync_window),
        NO_ARGUMENTS(open_ssh_settings),
        {"select_ssh_profile", "app.select_ssh_profile(-1)",
         recorder(&MainWindow::on_select_ssh_profile, "select_ssh_profile"),
         "select_ssh_profile -1"},
        NO_ARGUMENTS(ssh_connect),
        NO_ARGUMENTS(ssh_disconnect),
        NO_ARGUMENTS(protection_ssh_connect),
        NO_ARGUMENTS(protection_ssh_disconnect),
        NO_ARGUMENTS(sync_compare),
        NO_ARGUMENTS(sync_upload_selected),
        NO_ARGUMENTS(sync_select_all),
        NO_ARGUMENTS(sync_deselect_all),
        {"toggle_folder", "app.toggle_folder('▼ 📁 img')",
         recorder(&MainWindow::on_toggle_folder, "toggle_folder"), "toggle_folder ▼ 📁 img"},
        {"toggle_folder_selection", "app.toggle_folder_selection('img')",
         recorder(&MainWindow::on_toggle_folder_selection, "toggle_folder_selection"),
         "toggle_folder_selection img"},
        {"toggle_file_selection", "app.toggle_file_selection('img/a b.webp')",
         recorder(&MainWindow::on_toggle_file_selection, "toggle_file_selection"),
         "toggle_file_selection img/a b.webp"},
        {"toggle_row_selection", "app.toggle_row_selection(7)",
         recorder(&MainWindow::on_toggle_row_selection, "toggle_row_selection"),
         "toggle_row_selection 7"},
        NO_ARGUMENTS(close_about),
        NO_ARGUMENTS(check_update),
        NO_ARGUMENTS(close_config_page),
        {"save_token", "app.save_token('tok-1', true)",
         recorder(&MainWindow::on_save_token, "save_token"), "save_token tok-1 true"},
        NO_ARGUMENTS(update_remind_later),
        NO_ARGUMENTS(update_now),
        NO_ARGUMENTS(extension_remind_later),
        NO_ARGUMENTS(open_extension_folder),
    };
    return cases;
}

#undef NO_ARGUMENTS

} // namespace

class MainWindowTest : public MainWindowFixture {
protected:
    // Runs one line of QML in the window's root context, as a binding of the frame would.
    void run_qml(const char* code) {
        // Evaluating in the window's own context makes the name app resolve as it does for the
        // frame's QML.
        QQmlExpression expression(qmlContext(&view()), &view(), QString::fromUtf8(code));
        expression.evaluate();
        // An unknown callback name or a wrong call shows up here as a QML error. The assertion
        // leaves only this helper; the calling test goes on, already marked as failed.
        ASSERT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
    }
};

TEST_F(MainWindowTest, EveryPropertyStartsAtItsDefault) {
    const QMetaObject& meta = MainWindow::staticMetaObject;
    // The offset leaves out the properties inherited from the base classes. It has to be an
    // assertion, as the loop below uses the table's size to index the class's properties.
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(),
              static_cast<int>(property_defaults().size()));
    for (int index = 0; index < static_cast<int>(property_defaults().size()); ++index) {
        const auto& [name, expected] = property_defaults()[index];
        SCOPED_TRACE(name);
        const QMetaProperty property = meta.property(meta.propertyOffset() + index);
        EXPECT_STREQ(property.name(), name);
        // This is the row model, whose emptiness is checked after the loop.
        if (!expected.isValid()) {
            continue;
        }
        EXPECT_TRUE(property.isWritable());
        EXPECT_TRUE(property.hasNotifySignal());
        const QVariant actual = window().property(name);
        // Comparing values alone is not enough: QVariant treats an int 0 and a double 0.0 as
        // equal, so a changed property type would go unnoticed.
        EXPECT_EQ(actual.metaType(), expected.metaType());
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(window().sync_file_rows_model()->rowCount(), 0);
}

TEST_F(MainWindowTest, SettersNotifyOnlyOnChange) {
    int notified = 0;
    QObject::connect(&window(), &MainWindow::log_text_changed, [&] { ++notified; });
    // This is the default text, so setting it changes nothing and must not notify.
    window().set_log_text(QStringLiteral(" 就绪\n"));
    EXPECT_EQ(notified, 0);
    window().set_log_text(QStringLiteral("[扫描] 正在分析目录...\n"));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(window().get_log_text(), QStringLiteral("[扫描] 正在分析目录...\n"));

    const QList<app::FileRow> rows = {{"", "▼ 📁 img", true, false},
                                      {"img/a.webp", "[新增] a.webp", true, false}};
    // Setting the rows has to reach both views of them: the list that the getter returns and the
    // model that QML shows.
    window().set_sync_file_rows(rows);
    EXPECT_EQ(window().get_sync_file_rows(), rows);
    EXPECT_EQ(window().sync_file_rows_model()->rowCount(), 2);
}

TEST_F(MainWindowTest, EachCallbackReachesItsHandlerWithItsArguments) {
    const QMetaObject& meta = MainWindow::staticMetaObject;
    QSet<QString> invokable;
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
        // Signals and slots are methods of the meta-object too; this keeps only the plain
        // invokable ones. Names go into a set, so overloads would count once.
        if (meta.method(index).methodType() == QMetaMethod::Method) {
            invokable.insert(QString::fromLatin1(meta.method(index).name()));
        }
    }
    // Equal counts here and the lookup of every row's name below together mean that the table and
    // the class list the same callbacks.
    ASSERT_EQ(invokable.size(), static_cast<qsizetype>(callback_cases().size()));

    Calls calls;
    // Without handlers every invocation does nothing.
    for (const auto& callback : callback_cases()) {
        EXPECT_TRUE(invokable.contains(QString::fromLatin1(callback.name))) << callback.name;
        run_qml(callback.qml_call);
    }
    // All handlers are in place before the first call, so a callback wired to another one's
    // handler leaves the wrong name in the list instead of an empty list.
    for (const auto& callback : callback_cases()) {
        callback.install(window(), calls);
    }
    for (const auto& callback : callback_cases()) {
        SCOPED_TRACE(callback.name);
        calls.clear();
        run_qml(callback.qml_call);
        EXPECT_EQ(calls, Calls{callback.recorded});
    }
}

TEST_F(MainWindowTest, WeakHandleUpgradesOnlyOnTheUiThreadWhileTheWindowLives) {
    const app::MainWindowWeak weak = window().as_weak();
    EXPECT_EQ(weak.try_upgrade(), &window());
    EXPECT_EQ(&weak.upgrade(), &window());

    // Starts as a non-null pointer, so that a null afterwards can only have been written by the
    // worker.
    app::MainWindow* seen_on_worker = &window();
    // Joining before the check makes the worker's write visible to this thread.
    std::thread([&] { seen_on_worker = weak.try_upgrade(); }).join();
    EXPECT_EQ(seen_on_worker, nullptr);

    // Destroys the window while the handle lives on; the handle must notice this by itself. The
    // last check covers a handle that was never tied to a window.
    window_.reset();
    EXPECT_EQ(weak.try_upgrade(), nullptr);
    EXPECT_EQ(app::MainWindowWeak().try_upgrade(), nullptr);
}
