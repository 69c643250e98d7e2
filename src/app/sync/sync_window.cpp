#include "app/sync/sync_window.h"

#include "app/main_window.h"
#include "app/sync/ssh_profile_fields.h"
#include "app/ui_handover.h"
#include "core/logger.h"
#include "server/ops_profiles.h"
#include "server/ssh_manager.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <fmt/format.h>

namespace app {
namespace {

using nlohmann::json;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString unreadable_password_status() {
    return text(std::string(ops_profiles::unreadable_password_text));
}

std::int32_t shown_position(const SyncServices& services) {
    return services.profile_index ? *services.profile_index : -1;
}

// The stored list; an absent key, a read error or text that is no JSON array is empty.
std::vector<json> stored_profiles(db::Connection& connection) {
    auto row = db::repositories::get_config(connection, std::string(ops_profiles::config_key));
    if (!row || !*row) {
        return {};
    }
    json list = json::parse(**row, nullptr, false);
    if (!list.is_array()) {
        return {};
    }
    return std::vector<json>(list.begin(), list.end());
}

// The list as it was stored (passwords in their stored form); empty text should that fail.
QString stored_form(const std::vector<json>& profiles) {
    try {
        return text(json(profiles).dump());
    } catch (const json::exception&) {
        return {};
    }
}

std::int32_t connected_position(const SyncServices& services) {
    if (!services.connected_profile_index) {
        return -1;
    }
    std::lock_guard lock(services.connected_profile_index->mutex);
    return services.connected_profile_index->value;
}

void set_connected_position(const SyncServices& services, std::int32_t position) {
    if (services.connected_profile_index) {
        std::lock_guard lock(services.connected_profile_index->mutex);
        services.connected_profile_index->value = position;
    }
}

// Whether the window shows the position as connected: only while the manager is connected,
// and then the position of the last successful connect, or any when no profile is shown (the
// one-click page's mark then follows the manager alone).
bool connected_at(const SyncServices& services, std::int32_t position) {
    if (!services.ssh->is_connected()) {
        return false;
    }
    return position < 0 || connected_position(services) == position;
}

// Where opening the window starts: the profile of the server connected now (host, port and
// user alike), whichever window connected it, else the first profile.
std::int32_t opening_position(const SyncServices& services) {
    if (services.profiles->empty()) {
        return -1;
    }
    const std::int32_t connected = connected_position(services);
    return services.ssh->is_connected() && connected >= 0 ? connected : 0;
}

bool profile_reached_by(const SyncServices& services, std::int32_t position,
                        const SshConfig& config) {
    return services.profiles && position >= 0 &&
           static_cast<std::size_t>(position) < services.profiles->size() &&
           targets_profile(config,
                           read_profile((*services.profiles)[static_cast<std::size_t>(position)]));
}

// Brings the connected position in line with the manager after a connect or disconnect made
// anywhere (the protection page, a compare that connected on its own): none while it is not
// connected; otherwise the recorded position while it still leads to the manager's server,
// else the shown profile when it does, else the first that does.
void reconcile_connected_position(const SyncServices& services) {
    if (!services.ssh->is_connected()) {
        set_connected_position(services, -1);
        return;
    }
    auto config = services.ssh->get_config();
    if (!config || profile_reached_by(services, connected_position(services), *config)) {
        return;
    }
    std::int32_t found = -1;
    if (profile_reached_by(services, shown_position(services), *config)) {
        found = shown_position(services);
    } else if (services.profiles) {
        for (std::size_t i = 0; i < services.profiles->size() && found < 0; ++i) {
            if (profile_reached_by(services, static_cast<std::int32_t>(i), *config)) {
                found = static_cast<std::int32_t>(i);
            }
        }
    }
    set_connected_position(services, found);
}

// Fills the label, the position and the SSH fields of the profile at `position`; for -1 only
// the label and the position. Returns whether the profile's password could not be unsealed.
bool show_profile(MainWindow& shown, const std::vector<json>& profiles, std::int32_t position) {
    if (position < 0 || static_cast<std::size_t>(position) >= profiles.size()) {
        shown.set_ssh_profile_label({});
        shown.set_ssh_profile_index(-1);
        return false;
    }
    const ProfileFields fields = read_profile(profiles[static_cast<std::size_t>(position)]);
    shown.set_ssh_profile_label(text(fields.label()));
    shown.set_ssh_profile_index(position);
    shown.set_ssh_host(text(fields.host));
    shown.set_ssh_port(text(fields.port));
    shown.set_ssh_user(text(fields.user));
    shown.set_ssh_password(text(fields.password));
    shown.set_ssh_key_path(text(fields.key_path));
    return fields.password_unreadable;
}

// The settings of a connect from the window's SSH fields and switches.
SshConfig config_from_fields(const MainWindow& shown) {
    SshConfig config =
        login_of(shown.get_ssh_host().toStdString(), shown.get_ssh_port().toStdString(),
                 shown.get_ssh_user().toStdString(), shown.get_ssh_password().toStdString(),
                 shown.get_ssh_key_path().toStdString());
    config.auto_upload = shown.get_sftp_auto_upload();
    config.sync_delete = shown.get_sync_delete_remote();
    config.backup_before = shown.get_sftp_backup_before();
    return config;
}

} // namespace

void on_open_sync_window(MainWindowWeak window, const SyncServices& services) {
    MainWindow& shown = window.upgrade();
    auto guard = services.database->lock();
    db::Connection& connection = guard.connection();

    *services.profiles = stored_profiles(connection);
    const std::vector<json>& profiles = *services.profiles;
    reconcile_connected_position(services);
    const std::int32_t position = opening_position(services);
    *services.profile_index = position;
    const bool unreadable = show_profile(shown, profiles, position);
    shown.set_ssh_profiles_json(stored_form(profiles));
    shown.set_ssh_connected(connected_at(services, position));

    // An empty stored local path is as good as none: the one-click output folder.
    auto local = db::repositories::get_config(connection, "config.sftp_local_path");
    shown.set_sync_local_path(local && *local && !(*local)->empty() ? text(**local)
                                                                    : shown.get_output_dir());
    auto remote = db::repositories::get_config(connection, "config.sftp_remote_path");
    shown.set_sync_remote_path(remote && *remote ? text(**remote)
                                                 : QStringLiteral("/var/www/html"));

    // A running compare or upload keeps its flags, progress and status, so that its buttons
    // stay disabled until it ends. The differences of an ended one stay listed, under what it
    // reported about them (the deploy panel shows the same).
    if (!shown.get_deploy_busy()) {
        const bool listed = shown.get_sync_diff_count() > 0;
        shown.set_sync_status(unreadable ? unreadable_password_status()
                              : listed && !shown.get_deploy_status_text().isEmpty()
                                  ? shown.get_deploy_status_text()
                                  : QStringLiteral("就绪，点击「对比」开始"));
        shown.set_sync_busy(false);
        shown.set_sync_uploading(false);
        show_action_progress(shown, 0);
    }
    {
        std::lock_guard lock(services.cells.collapsed->mutex);
        services.cells.collapsed->value.clear();
    }
    shown.set_sync_window_visible(true);
}

void on_close_sync_window(MainWindowWeak window) {
    window.upgrade().set_sync_window_visible(false);
}

void on_select_ssh_profile(MainWindowWeak window, const SyncServices& services, int step) {
    MainWindow& shown = window.upgrade();
    const auto count = static_cast<std::int64_t>(services.profiles->size());
    if (count == 0) {
        return;
    }
    const std::int64_t moved = (static_cast<std::int64_t>(*services.profile_index) + step) % count;
    const auto position = static_cast<std::int32_t>((moved + count) % count);
    *services.profile_index = position;
    shown.set_ssh_connected(connected_at(services, position));
    if (show_profile(shown, *services.profiles, position)) {
        shown.set_sync_status(unreadable_password_status());
    }
}

void on_ssh_connect(MainWindowWeak window, const SyncServices& services) {
    MainWindow& shown = window.upgrade();
    if (shown.get_ssh_host().isEmpty() || shown.get_ssh_user().isEmpty()) {
        shown.set_sync_status(QStringLiteral("请先选择SSH配置"));
        return;
    }
    const std::int32_t position = shown_position(services);
    if (position >= 0 && static_cast<std::size_t>(position) < services.profiles->size() &&
        shown.get_ssh_key_path().isEmpty()) {
        // A password that cannot be unsealed is never sent in its place.
        if (read_profile((*services.profiles)[static_cast<std::size_t>(position)])
                .password_unreadable) {
            shown.set_sync_status(unreadable_password_status());
            return;
        }
    }
    (void)services.ssh->set_config(config_from_fields(shown));
    shown.set_sync_status(QStringLiteral("正在连接SSH..."));
    start_worker([ssh = services.ssh, window, cell = services.connected_profile_index,
                  position] { ssh_connect_worker(ssh, window, cell, position); },
                 [&](const std::string& error) { show_ssh_connect_failed(shown, text(error)); });
}

void ssh_connect_worker(std::shared_ptr<SshManager> ssh, MainWindowWeak window,
                        std::shared_ptr<LockedCell<std::int32_t>> connected_profile_index,
                        std::int32_t position) {
    auto info = ssh->connect();
    if (!info) {
        // The manager now holds the new settings: no profile may show as connected to them.
        ssh->disconnect();
        {
            std::lock_guard lock(connected_profile_index->mutex);
            connected_profile_index->value = -1;
        }
        post_to_window(window, [status = connect_failed_text(info.error())](MainWindow& shown) {
            show_ssh_connect_failed(shown, status);
        });
        return;
    }
    post_to_window(window, [cell = std::move(connected_profile_index), position,
                            description = text(server_description(*info))](MainWindow& shown) {
        show_ssh_session_ready(shown, *cell, position, description);
    });
}

void show_ssh_session_ready(MainWindow& window, LockedCell<std::int32_t>& connected_profile_index,
                            std::int32_t position, const QString& description) {
    {
        std::lock_guard lock(connected_profile_index.mutex);
        connected_profile_index.value = position;
    }
    window.set_ssh_connected(true);
    window.set_ssh_status(description);
    window.set_sync_status(QStringLiteral("SSH 已连接"));
}

void show_ssh_connect_failed(MainWindow& window, const QString& status) {
    window.set_ssh_connected(false);
    window.set_sync_status(status);
}

void on_ssh_disconnect(MainWindowWeak window, const SyncServices& services) {
    MainWindow& shown = window.upgrade();
    services.ssh->disconnect();
    {
        std::lock_guard lock(services.connected_profile_index->mutex);
        services.connected_profile_index->value = -1;
    }
    shown.set_ssh_connected(false);
    shown.set_ssh_status({});
    shown.set_sync_status(QStringLiteral("SSH 已断开"));
}

void on_open_ssh_settings(MainWindowWeak window, WebviewState& webview) {
    MainWindow& shown = window.upgrade();
    shown.set_sync_window_visible(false);
    if (!webview::webview_exists(webview.webview)) {
        const auto log = logger::get("corvane::app");
        if (auto created = webview::create_webview(webview); created) {
            log->info("Webview 已创建");
        } else {
            log->error("创建 Webview 失败: {}", created.error());
        }
    }
    webview.show_ops_page();
    shown.set_current_page(2);
}

void on_protection_ssh_connect(MainWindowWeak window, const SyncWindowServices& services) {
    MainWindow& shown = window.upgrade();
    (void)services.sync.ssh->set_config(config_from_fields(shown));
    start_worker(
        [ssh = services.sync.ssh, window, server_info = services.server_info] {
            auto info = ssh->connect();
            if (!info) {
                post_to_window(window, [status = text(fmt::format("SSH 连接失败: {}",
                                                                  info.error().to_string()))](
                                           MainWindow& shown) { show_status(shown, status); });
                return;
            }
            post_to_window(window,
                           [server_info, detected = *info,
                            description = text(server_description(*info))](MainWindow& shown) {
                               show_ssh_connected(shown, description);
                               *server_info = detected;
                           });
        },
        [&](const std::string& error) { show_status(shown, text(error)); });
}

void on_protection_ssh_disconnect(MainWindowWeak window, const SyncWindowServices& services) {
    services.sync.ssh->disconnect();
    services.server_info->reset();
    post_to_window(window, [](MainWindow& shown) { show_ssh_disconnected(shown); });
}

void show_status(MainWindow& window, const QString& status) {
    window.set_ssh_connected(false);
    window.set_status_text(status);
}

void show_ssh_connected(MainWindow& window, const QString& description) {
    window.set_ssh_connected(true);
    window.set_ssh_status(description);
    window.set_status_text(QStringLiteral("SSH 连接成功"));
}

void show_ssh_disconnected(MainWindow& window) {
    window.set_ssh_connected(false);
    window.set_ssh_status({});
    window.set_status_text(QStringLiteral("SSH 已断开"));
}

void refresh_connection_mark(MainWindow& window, const SyncServices& services) {
    reconcile_connected_position(services);
    // A closed window follows a connect made elsewhere: the one-click page's mark then shows
    // the connection, not a profile shown there before (the window finds its profile again
    // when it opens).
    if (!window.get_sync_window_visible() && services.profile_index) {
        *services.profile_index = connected_position(services);
    }
    window.set_ssh_connected(connected_at(services, shown_position(services)));
    if (!services.ssh->is_connected()) {
        window.set_ssh_status({});
    }
}

void install_sync_window_handlers(MainWindow& window, const SyncWindowServices& services) {
    const MainWindowWeak weak = window.as_weak();
    const SyncServices sync = services.sync;
    // Every connect and disconnect, wherever it is made, reaches every connection mark. The
    // manager holds this listener, so it holds itself only weakly.
    SyncServices marks = sync;
    marks.ssh.reset();
    sync.ssh->set_connection_listener([weak, marks, ssh = std::weak_ptr<SshManager>(sync.ssh),
                                       server_info = services.server_info,
                                       webview = std::weak_ptr<WebviewState>(services.webview)] {
        post_to_window(weak, [marks, ssh, server_info, webview](MainWindow& shown) {
            SyncServices current = marks;
            current.ssh = ssh.lock();
            if (!current.ssh) {
                return;
            }
            // The protection commands work with the server that is connected now, whichever
            // window connected it.
            if (current.ssh->is_connected() && server_info) {
                *server_info = current.ssh->server_info();
            }
            refresh_connection_mark(shown, current);
            if (const auto state = webview.lock()) {
                webview::push_connection_state(*state);
            }
        });
    });
    window.on_open_sync_window([weak, sync] { on_open_sync_window(weak, sync); });
    window.on_close_sync_window([weak] { on_close_sync_window(weak); });
    window.on_select_ssh_profile(
        [weak, sync](int step) { on_select_ssh_profile(weak, sync, step); });
    window.on_ssh_connect([weak, sync] { on_ssh_connect(weak, sync); });
    window.on_ssh_disconnect([weak, sync] { on_ssh_disconnect(weak, sync); });
    const std::weak_ptr<WebviewState> webview = services.webview;
    window.on_open_ssh_settings([weak, webview] {
        if (const auto current = webview.lock()) {
            on_open_ssh_settings(weak, *current);
        }
    });
    window.on_protection_ssh_connect(
        [weak, services] { on_protection_ssh_connect(weak, services); });
    window.on_protection_ssh_disconnect(
        [weak, services] { on_protection_ssh_disconnect(weak, services); });
}

} // namespace app
