#pragma once

#include "automation/chrome_bridge.h"
#include "automation/text_service.h"
#include "console/console_view.h"
#include "console/ipc_channel.h"
#include "core/poster.h"
#include "server/guard_config.h"
#include "server/server_info.h"
#include "server/ssh_manager.h"
#include "settings/config_manager.h"
#include "settings/token_cell.h"
#include "storage/db_manager.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Makes the web console's view for the handler of its page messages; the error text is the
// toolkit's.
using ViewFactory = std::function<std::expected<std::shared_ptr<webview::ConsoleView>, std::string>(
    const webview::IpcContext&)>;

// The web console's part of the shared state, used on the UI thread only. Start-up creates
// it without a view; the first opening of a web-console tab creates the view, which is then
// kept for the whole run.
struct WebviewState {
    std::shared_ptr<app::TokenCell> token = std::make_shared<app::TokenCell>();
    bool token_present = false; // the same value as MainWindow::token_configured
    std::shared_ptr<db::DbManager> db;
    // The text service for this run (the only address the token is sent to).
    std::string text_service_url = std::string(text_service::default_endpoint);
    std::shared_ptr<ConfigManager> config_manager;
    // What the operations commands receive.
    std::shared_ptr<SshManager> ssh;
    std::shared_ptr<std::optional<ServerInfo>> server_info;
    std::shared_ptr<GuardConfig> guard_config_1; // the server rules
    std::shared_ptr<GuardConfig> guard_config_2; // the proxy rules

    // The view and its pages.
    std::filesystem::path base_dir;
    std::optional<std::filesystem::path> profile_dir; // config/webview_data, once created
    webview::ViewSlot webview = std::make_shared<std::shared_ptr<webview::ConsoleView>>();
    // The Chrome of the regression commands and its debug port (0 without one). Releasing
    // the state releases the bridge, which closes a Chrome that the program launched.
    webview::ChromeSlot chrome_bridge = std::make_shared<std::unique_ptr<ChromeBridge>>();
    std::shared_ptr<std::uint16_t> chrome_port = std::make_shared<std::uint16_t>(0);
    std::string seo_html;       // built when the view is created
    std::string ops_html;       // built on first use
    bool external_page = false; // a document not of ours replaced the SEO/GEO page
    bool ops_page = false;      // the protection page is in front
    bool visible = false;

    // Where page commands go, and how later answers reach the UI thread.
    std::shared_ptr<const webview::CommandRoutes> routes;
    app::Poster post;
    // Makes the view; the desktop layer sets it.
    ViewFactory make_view;

    // Brings the protection page (built once, loaded on first use, then kept as the user
    // left it) to the front and shows the view.
    void show_ops_page();
    // Hides the view while a native page or overlay is in front.
    void hide_webview();
    // Shows the view again; a page that is not ours is replaced by the SEO/GEO page.
    void restore_seo_page();
};

namespace webview {

// The handles of the page-message handler, cloned from the state.
IpcContext make_ipc_context(const WebviewState& state);

// Creates the view once, with the SEO/GEO page: "数据库未初始化", "配置管理器未初始化", or
// "无法创建 webview：获取窗口句柄失败" when the toolkit cannot make it.
std::expected<void, std::string> create_webview(WebviewState& state);

// Tells the page whether a service token is saved (App.onTokenCheck).
void push_token_state(const ViewSlot& webview, bool token_present);

// Has the protection page, when it is loaded, read the SSH connection state again, so that
// its mark follows a connect or disconnect made elsewhere while it is shown.
void push_connection_state(const WebviewState& state);

// The tab handlers' work: create the view when needed, bring the page in and show it. The
// caller sets the window's current page whatever the outcome.
void open_seo_web_page(WebviewState& state);
void open_ops_page(WebviewState& state);

} // namespace webview
