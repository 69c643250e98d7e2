/*
 * Starts the application state against a temporary base folder and the fixture's window, then
 * checks what reached the window, the database, the SSH manager, the web console's state and the
 * log. Some tests first write rows into the database file that the start will open, so the helper
 * that writes them has to finish before start() is called. The window and the log capture belong
 * to the fixture and outlive each state, which lets a test compare successive starts or inspect
 * the window after a state is gone.
 */
#include "app/app_state.h"
#include "settings/startup_update_check.h"
#include "storage/repositories.h"
#include "settings/config_manager.h"
#include "settings/token_manager.h"
#include "support/log_capture.h"
#include "support/main_window_fixture.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <QQuickItem>

namespace {

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa". An empty fragment still ends, with a count of the text's length plus one.
size_t count_of(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

class AppStateTest : public MainWindowFixture {
protected:
    // Each call builds a new state on the same window and base folder, so a second call in a test
    // behaves like a restart that finds what the first one stored.
    Result<std::unique_ptr<app::AppState>> start() {
        return app::AppState::create(
            window_, [this] { return Result<std::filesystem::path>(base_dir_.path()); });
    }

    // Writes rows into the database as an earlier run would have left them.
    void store(const AppConfig& config,
               const std::vector<std::pair<std::string, std::string>>& rows = {}) {
        // The database is opened here before any start has made the config folder, so the folder
        // must be created first.
        std::filesystem::create_directories(base_dir_ / "config");
        auto database = db::DbManager::open(base_dir_ / "config" / "seo_analysis.db");
        // A failed ASSERT leaves only this helper; the calling test carries on with whatever was
        // stored.
        ASSERT_TRUE(database);
        // Declared after the database, so the lock is released before the handle goes; both are
        // gone when start() opens the same file.
        auto guard = (*database)->lock();
        ASSERT_TRUE(config_manager::save_config(guard.connection(), config));
        for (const auto& [key, value] : rows) {
            ASSERT_TRUE(db::repositories::set_config(guard.connection(), key, value));
        }
    }

    TempDir base_dir_;
    TempDir config_home_;
    // Must stay below config_home_: members are initialised in declaration order, and this one
    // reads that folder's path.
    ScopedEnvironment config_variable_{"XDG_CONFIG_HOME", config_home_.path().string()};
    LogCapture log_;
};

TEST_F(AppStateTest, FirstStartCreatesTheFoldersAndTheDatabaseAndWritesTheDefaultsOnce) {
    // Set to the opposite of the default, so that finding it true further down proves that the
    // start wrote it.
    app::startup_check_enabled().store(false);
    {
        // The inner scope destroys the first state before the second start opens the same
        // database.
        auto state = start();
        ASSERT_TRUE(state) << state.error().to_string();
        EXPECT_TRUE(std::filesystem::is_regular_file(base_dir_ / "config" / "seo_analysis.db"));
        EXPECT_TRUE(std::filesystem::is_directory(base_dir_ / "logs"));
        EXPECT_EQ((*state)->base_dir, base_dir_.path());
        EXPECT_EQ(*(*state)->token_path, base_dir_ / "config" / "token.dat");
    }
    // The count covers the whole log, so the same check after the second start still expects 1; a
    // repeated write of the defaults would make it 2.
    EXPECT_EQ(count_of(log_.text(), "[INFO] 已写入默认配置到数据库\n"), 1u);
    EXPECT_TRUE(
        log_.contains("[INFO] 版本检查器初始化: version_url=https://www.velmora.example/zq_corvane/"
                      "version.txt, download_url=https://www.velmora.example/zq_corvane.html\n"));

    // The window shows the default settings and no token.
    EXPECT_EQ(window().get_image_quality(), 80.0);
    EXPECT_EQ(window().get_output_format(), "webp");
    EXPECT_TRUE(window().get_generate_responsive());
    EXPECT_TRUE(window().get_seo_enhancement());
    EXPECT_TRUE(window().get_check_update_on_startup());
    EXPECT_TRUE(app::startup_check_enabled().load());
    EXPECT_EQ(window().get_site_url(), "");
    EXPECT_EQ(window().get_app_version(), "1.0.0");
    EXPECT_EQ(window().get_token_text(), "");
    EXPECT_FALSE(window().get_token_configured());
    EXPECT_EQ(window().get_sync_remote_path(), "/var/www/html");
    EXPECT_TRUE(window().get_sftp_backup_before());

    // A second start finds the settings and writes nothing.
    auto again = start();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(count_of(log_.text(), "已写入默认配置到数据库"), 1u);
}

TEST_F(AppStateTest, StoredSettingsReachTheWindowAndTheSshManager) {
    // The values differ from the defaults wherever the first-start test checks one, for example
    // quality 65 against 80 and avif against webp, so a setting that was not loaded cannot pass by
    // chance.
    AppConfig config;
    config.image_quality = 65;
    config.output_format = "avif";
    config.generate_responsive = false;
    config.seo_enhancement = false;
    config.check_update_on_startup = false;
    config.ssh_host = "127.0.0.1";
    config.ssh_port = 2222;
    config.ssh_user = "deploy";
    config.ssh_auth_type = "keyfile";
    config.ssh_password = "pa55 word";
    config.ssh_key_path = "/home/deploy/.ssh/id_ed25519";
    config.sftp_remote_root = "/srv";
    config.sftp_auto_upload = true;
    config.sftp_sync_delete = true;
    config.sftp_backup_before = false;
    config.sftp_local_path = "/home/deploy/site_optimized";
    config.sftp_remote_path = "/srv/www";
    // The site address is a row of its own, not a field of AppConfig, so it is passed separately.
    store(config, {{"seo_site_url", "https://例子.cn"}});

    auto state = start();
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_FALSE(log_.contains("已写入默认配置到数据库"));
    EXPECT_EQ(window().get_image_quality(), 65.0);
    EXPECT_EQ(window().get_output_format(), "avif");
    EXPECT_FALSE(window().get_generate_responsive());
    EXPECT_FALSE(window().get_seo_enhancement());
    EXPECT_FALSE(window().get_check_update_on_startup());
    EXPECT_FALSE(app::startup_check_enabled().load());
    EXPECT_EQ(window().get_site_url(), "https://例子.cn");
    EXPECT_TRUE(window().get_sftp_auto_upload());
    EXPECT_TRUE(window().get_sync_delete_remote());
    EXPECT_FALSE(window().get_sftp_backup_before());
    EXPECT_EQ(window().get_sync_local_path(), "/home/deploy/site_optimized");
    EXPECT_EQ(window().get_sync_remote_path(), "/srv/www");
    // The connection settings go to the SSH manager only.
    EXPECT_EQ(window().get_ssh_host(), "");
    EXPECT_EQ(window().get_ssh_password(), "");

    auto ssh = (*state)->ssh->get_config();
    ASSERT_TRUE(ssh);
    // Compared as a whole, so a field that is lost or swapped on the way fails the test. The two
    // remote paths part here: sftp_remote_root "/srv" goes to the manager, while sftp_remote_path
    // "/srv/www" was checked on the window above.
    SshConfig expected;
    expected.host = "127.0.0.1";
    expected.port = 2222;
    expected.username = "deploy";
    expected.auth = SshAuthType::KeyFile;
    expected.password = "pa55 word";
    expected.key_path = "/home/deploy/.ssh/id_ed25519";
    expected.remote_root = "/srv";
    expected.auto_upload = true;
    expected.sync_delete = true;
    expected.backup_before = false;
    EXPECT_EQ(*ssh, expected);
    // Loading stored credentials must not open a connection by itself.
    EXPECT_FALSE((*state)->ssh->is_connected());
    EXPECT_FALSE((*state)->ssh->server_info());
}

TEST_F(AppStateTest, OnlyTheExactWordKeyfileChoosesKeyFileLogin) {
    // Other capitals, a trailing space and an empty value all fall back to password login, so the
    // comparison neither folds case nor trims.
    const std::vector<std::pair<std::string, SshAuthType>> cases = {
        {"keyfile", SshAuthType::KeyFile},   {"KeyFile", SshAuthType::Password},
        {"KEYFILE", SshAuthType::Password},  {"password", SshAuthType::Password},
        {"keyfile ", SshAuthType::Password}, {"", SshAuthType::Password},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        AppConfig config;
        config.ssh_auth_type = stored;
        // Each round overwrites the setting in the same database; the state of the round before
        // has already been destroyed at the end of the loop body.
        store(config);
        auto state = start();
        ASSERT_TRUE(state) << state.error().to_string();
        EXPECT_EQ((*state)->ssh->get_config()->auth, expected);
    }
}

TEST_F(AppStateTest, ATokenKeptOnlyInTheDatabaseIsWrittenBackAndShownAsConfigured) {
    {
        // Only the database gets the token, and the block closes it before the start. The token
        // file checked below can therefore only come from the start itself.
        std::filesystem::create_directories(base_dir_ / "config");
        auto database = db::DbManager::open(base_dir_ / "config" / "seo_analysis.db");
        ASSERT_TRUE(database);
        auto guard = (*database)->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), "tk-这是令牌"));
    }
    auto state = start();
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(window().get_token_text(), QStringLiteral("tk-这是令牌"));
    EXPECT_TRUE(window().get_token_configured());
    EXPECT_EQ((*state)->webview->token->text, "tk-这是令牌");
    EXPECT_TRUE((*state)->webview->token_present);
    // The result wraps an optional: the outer check is for a failed load, the inner one for a
    // missing token, hence the double dereference.
    auto from_file = token_manager::load_token(base_dir_ / "config" / "token.dat");
    ASSERT_TRUE(from_file && *from_file);
    EXPECT_EQ(**from_file, "tk-这是令牌");
    // The token passes through several places during a start, and none of them may log it.
    EXPECT_FALSE(log_.contains("tk-这是令牌"));
}

TEST_F(AppStateTest, SharedCellsStartEmptyAndTheWebConsoleHoldsTheSameOnes) {
    auto started = start();
    ASSERT_TRUE(started) << started.error().to_string();
    const app::AppState& state = **started;
    EXPECT_EQ(state.window, window_);
    EXPECT_FALSE(state.server_info->has_value());
    EXPECT_EQ(*state.guard_config_1, GuardConfig{});
    EXPECT_EQ(*state.guard_config_2, GuardConfig{});
    EXPECT_TRUE(state.guard_config_1->enabled);
    // Equal in value but two separate objects; sharing one would make a change to the first
    // configuration appear in the second.
    EXPECT_NE(state.guard_config_1, state.guard_config_2);
    EXPECT_TRUE(state.sync_diff->value.empty());
    EXPECT_TRUE(state.sync_selected->value.empty());
    EXPECT_TRUE(state.ssh_profiles->empty());
    EXPECT_EQ(*state.selected_profile_index, -1);
    EXPECT_EQ(state.connected_profile_index->value, -1);
    EXPECT_TRUE(state.collapsed_folders->value.empty());

    const WebviewState& webview = *state.webview;
    // These compare shared pointers, so they hold only when both sides own the same object. An
    // equal copy would fail, because later changes would not reach the web console.
    EXPECT_EQ(webview.db, state.db);
    EXPECT_EQ(webview.ssh, state.ssh);
    EXPECT_EQ(webview.server_info, state.server_info);
    EXPECT_EQ(webview.guard_config_1, state.guard_config_1);
    EXPECT_EQ(webview.guard_config_2, state.guard_config_2);
    ASSERT_NE(webview.config_manager, nullptr);
    EXPECT_EQ(webview.config_manager->base_dir(), base_dir_.path());
    EXPECT_EQ(webview.token->text, "");
    EXPECT_FALSE(webview.token_present);
}

TEST_F(AppStateTest, InstalledHandlersWorkOnTheStateTheyCaptured) {
    auto state = start();
    ASSERT_TRUE(state) << state.error().to_string();
    // Fires the window's callback as the page would; the handler installed by the start has to
    // write to the database that this state holds.
    window().seo_site_url_changed(QStringLiteral("https://例子.cn/"));
    {
        auto guard = (*state)->db->lock();
        auto stored = db::repositories::get_config(guard.connection(), "seo_site_url");
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ(**stored, "https://例子.cn/");
    }
    // The two callbacks of the never-shown extension prompt have no handler.
    window().extension_remind_later();
    window().open_extension_folder();
}

TEST_F(AppStateTest, AnUnusableBaseDirectoryFailsWithAnIoError) {
    // A regular file in the middle of the path makes it impossible to create the folder below it,
    // even for root, whom permission bits would not stop.
    write_file(base_dir_ / "occupied", "a file where a folder should be");
    auto state = app::AppState::create(window_, [this] {
        return Result<std::filesystem::path>(base_dir_ / "occupied" / "velmora");
    });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), AppError::Kind::Io);

    // Here the directory lookup itself fails, and its error must come back unchanged rather than
    // turned into an Io error.
    auto no_directory = app::AppState::create(window_, [] {
        return Result<std::filesystem::path>(fail(AppError::config("无法获取可执行文件目录")));
    });
    ASSERT_FALSE(no_directory);
    EXPECT_EQ(no_directory.error(), AppError::config("无法获取可执行文件目录"));
    // What was built is released again: the window is held by the test alone.
    EXPECT_EQ(window_.use_count(), 1);
}
