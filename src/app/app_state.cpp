#include "app/app_state.h"

#include "app/window_handlers.h"
#include "automation/text_service.h"
#include "console/host_routes.h"
#include "core/logger.h"
#include "settings/config_manager.h"
#include "settings/paths.h"
#include "settings/startup_update_check.h"
#include "settings/token_manager.h"
#include "storage/repositories.h"

namespace app {
namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The settings the window shows before it is first drawn.
void copy_configuration_into_window(MainWindow& window, const AppConfig& config) {
    window.set_image_quality(static_cast<double>(config.image_quality));
    window.set_output_format(text(config.output_format));
    window.set_generate_responsive(config.generate_responsive);
    window.set_seo_enhancement(config.seo_enhancement);
    window.set_check_update_on_startup(config.check_update_on_startup);
}

void copy_sync_settings_into_window(MainWindow& window, const AppConfig& config) {
    window.set_sftp_auto_upload(config.sftp_auto_upload);
    window.set_sync_delete_remote(config.sftp_sync_delete);
    window.set_sftp_backup_before(config.sftp_backup_before);
    window.set_sync_local_path(text(config.sftp_local_path));
    window.set_sync_remote_path(text(config.sftp_remote_path));
}

// The connection settings live only in the SSH manager, never in the window.
SshConfig ssh_config_from(const AppConfig& config) {
    SshConfig ssh;
    ssh.host = config.ssh_host;
    ssh.port = config.ssh_port;
    ssh.username = config.ssh_user;
    ssh.auth = ssh_auth_type_from_text(config.ssh_auth_type);
    ssh.password = config.ssh_password;
    ssh.key_path = config.ssh_key_path;
    ssh.remote_root = config.sftp_remote_root;
    ssh.auto_upload = config.sftp_auto_upload;
    ssh.sync_delete = config.sftp_sync_delete;
    ssh.backup_before = config.sftp_backup_before;
    return ssh;
}

// The site address the settings hold, when they hold one.
std::optional<std::string> stored_site_url(db::DbManager& database) {
    auto guard = database.lock();
    return config_manager::value_or_none(
        db::repositories::get_config(guard.connection(), "seo_site_url"));
}

// The web console's share of the state: the folders, the token, the database, the
// configuration and the server cells the window's pages share.
std::shared_ptr<WebviewState> webview_state_for(const AppState& state,
                                                const std::optional<std::string>& token,
                                                std::shared_ptr<ConfigManager> config_manager) {
    auto webview = std::make_shared<WebviewState>();
    webview->base_dir = state.base_dir;
    set_token_cell(*webview->token, token.value_or(""));
    webview->token_present = token && !token->empty();
    webview->db = state.db;
    webview->text_service_url = text_service::endpoint_from_environment();
    webview->config_manager = std::move(config_manager);
    webview->ssh = state.ssh;
    webview->server_info = state.server_info;
    webview->guard_config_1 = state.guard_config_1;
    webview->guard_config_2 = state.guard_config_2;
    return webview;
}

} // namespace

Result<std::unique_ptr<AppState>> AppState::create(std::shared_ptr<MainWindow> main_window,
                                                   const BaseDirLocator& locate_base_dir) {
    const auto log = logger::get("corvane::app");
    std::unique_ptr<AppState> state(new AppState());
    state->window = std::move(main_window);
    MainWindow& window = *state->window;

    auto base_dir = locate_base_dir();
    if (!base_dir) {
        return fail(base_dir.error());
    }
    const std::filesystem::path config_dir = *base_dir / "config";
    if (auto created = ensure_dir(config_dir); !created) {
        return fail(created.error());
    }

    auto database = db::DbManager::open(config_dir / "seo_analysis.db");
    if (!database) {
        return fail(database.error());
    }
    state->db = std::move(*database);

    // The folders once more, from a fresh look-up of the base directory.
    auto checked_base_dir = locate_base_dir();
    if (!checked_base_dir) {
        return fail(checked_base_dir.error());
    }
    state->base_dir = std::move(*checked_base_dir);
    for (const char* folder : {"config", "logs"}) {
        if (auto created = ensure_dir(state->base_dir / folder); !created) {
            return fail(created.error());
        }
    }

    if (auto written = config_manager::init_default_config(*state->db); !written) {
        return fail(written.error());
    }
    auto config_manager = std::make_shared<ConfigManager>(state->base_dir, state->db);
    state->token_path = std::make_shared<const std::filesystem::path>(config_dir / "token.dat");

    log->info("版本检查器初始化: version_url={}, download_url={}",
              state->version_checker.version_url, state->version_checker.download_url);
    window.set_app_version(text(state->version_checker.current_version));

    const std::optional<std::string> token =
        token_manager::load_startup_token(*state->db, *state->token_path);
    if (token) {
        window.set_token_text(text(*token));
    }
    const bool token_present = token && !token->empty();
    window.set_token_configured(token_present);

    const AppConfig config = config_manager::load_config(*state->db);
    copy_configuration_into_window(window, config);
    startup_check_enabled().store(config.check_update_on_startup);

    if (const auto site_url = stored_site_url(*state->db)) {
        window.set_site_url(text(*site_url));
    }

    // Host keys are remembered beside the database, so they survive a restart.
    state->ssh = std::make_shared<SshManager>(ssh_config_from(config), config_dir);
    state->server_info = std::make_shared<std::optional<ServerInfo>>();
    state->guard_config_1 = std::make_shared<GuardConfig>();
    state->guard_config_2 = std::make_shared<GuardConfig>();
    copy_sync_settings_into_window(window, config);

    state->webview = webview_state_for(*state, token, std::move(config_manager));

    state->sync_diff = std::make_shared<LockedCell<std::vector<DiffEntry>>>();
    state->sync_selected = std::make_shared<LockedCell<std::vector<bool>>>();
    state->ssh_profiles = std::make_shared<std::vector<nlohmann::json>>();
    state->selected_profile_index = std::make_shared<int32_t>(-1);
    state->connected_profile_index = std::make_shared<LockedCell<int32_t>>(-1);
    state->collapsed_folders = std::make_shared<LockedCell<std::set<std::string>>>();

    install_window_handlers(*state);
    return state;
}

AppState::~AppState() {
    // Remote commands still running on workers end now and close their channels; the
    // workers keep what they use alive until they are done and touch nothing of the window.
    if (ssh) {
        ssh->end_sessions();
    }
    // Their waits end within a tenth of a second; give them that time to close their channels
    // before the process ends (the window is already closed). A worker on a longer step (an
    // article on a chat site) is not waited for beyond it.
    webview::wait_for_workers(std::chrono::seconds(1));
    // Declaration order: the web-view state (and a Chrome it still holds) goes before the
    // SSH manager and the sync cells.
    window.reset();
    db.reset();
    token_path.reset();
    webview.reset();
    ssh.reset();
    server_info.reset();
    guard_config_1.reset();
    guard_config_2.reset();
    sync_diff.reset();
    sync_selected.reset();
    ssh_profiles.reset();
    selected_profile_index.reset();
    connected_profile_index.reset();
    collapsed_folders.reset();
}

} // namespace app
