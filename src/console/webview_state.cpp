/*
 * Runs the console's single view, which holds the SEO page and the ops page, and tracks in flags
 * which one is in front, whether the view is shown and whether a foreign document replaced the SEO
 * page. Opening either tab creates the view if there is none, switches pages, then shows it.
 * Coming back to the SEO page checks its document and reloads it if it was replaced. Without a
 * view, each page step returns quietly, so a failed creation can be tried again at the next
 * opening.
 */
#include "console/webview_state.h"

#include "console/command_table.h"
#include "console/page_assets.h"
#include "core/logger.h"

#include <fmt/format.h>

namespace {

std::shared_ptr<spdlog::logger> webview_log() {
    return logger::get("corvane::webview");
}
std::shared_ptr<spdlog::logger> app_log() {
    return logger::get("corvane::app");
}

// Borrowed pointer, null until create_webview has filled the slot; the slot keeps ownership.
webview::ConsoleView* view_of(const WebviewState& state) {
    return webview::webview_exists(state.webview) ? state.webview->get() : nullptr;
}

// The SEO/GEO page counts as replaced once its document in front is no longer ours.
void note_outside_document(WebviewState& state) {
    // The flag is only raised here. It stays up until a reload or show_ops_page lowers it.
    if (const auto* view = view_of(state);
        view != nullptr && !state.ops_page && !view->shows_our_document()) {
        state.external_page = true;
    }
}

// The flag changes only together with a real call, so without a view it stays false and a later
// call can still show one.
void show_view(WebviewState& state) {
    if (auto* view = view_of(state); view != nullptr && !state.visible) {
        view->set_visible(true);
        state.visible = true;
    }
}

} // namespace

void WebviewState::show_ops_page() {
    if (ops_html.empty()) {
        ops_html = webview::build_ops_page_html();
    }
    auto* view = view_of(*this);
    if (view == nullptr) {
        return;
    }
    view->show_page(webview::ConsolePage::Ops);
    ops_page = true;
    show_view(*this);
    // Nothing is lost by clearing this: open_seo_web_page looks at the document again once the SEO
    // page is back in front.
    external_page = false;
}

void WebviewState::hide_webview() {
    if (!visible) {
        return;
    }
    if (auto* view = view_of(*this); view != nullptr) {
        view->set_visible(false);
    }
    visible = false;
}

void WebviewState::restore_seo_page() {
    show_view(*this);
    note_outside_document(*this);
    auto* view = view_of(*this);
    // With the ops page in front the check above is skipped and the flag is down, so that page is
    // shown again as it was.
    if (!external_page || view == nullptr) {
        return;
    }
    webview_log()->info("从外部页面恢复 SEO HTML");
    view->load_page(webview::ConsolePage::Seo);
    external_page = false;
    // The fresh document has not received the token state that was pushed to the one it replaces.
    webview::push_token_state(webview, token_present);
}

namespace webview {

// Runs before the view exists, so it passes the slot and not the view; create_webview fills that
// same slot afterwards.
IpcContext make_ipc_context(const WebviewState& state) {
    return IpcContext{
        .webview = state.webview,
        .chrome_bridge = state.chrome_bridge,
        .chrome_port = state.chrome_port,
        .database = state.db,
        .api_token = state.token,
        .text_service_url = state.text_service_url,
        .config_manager = state.config_manager,
        .ssh_manager = state.ssh,
        .guard_config_1 = state.guard_config_1,
        .server_info = state.server_info,
        .guard_config_2 = state.guard_config_2,
        .routes = state.routes,
        .post = state.post,
    };
}

// Succeeds at once when a view exists, so callers may repeat it. Each failure leaves the slot
// empty and `visible` unchanged.
std::expected<void, std::string> create_webview(WebviewState& state) {
    if (webview_exists(state.webview)) {
        return {};
    }
    state.seo_html = build_seo_page_html();
    if (!state.db) {
        return std::unexpected("数据库未初始化");
    }
    if (!state.config_manager) {
        return std::unexpected("配置管理器未初始化");
    }
    state.profile_dir = state.base_dir / "config" / "webview_data";
    webview_log()->info("WebView2 数据目录: {}", state.profile_dir->string());
    // Calling an empty std::function would throw, so a missing factory becomes an ordinary error.
    if (!state.make_view) {
        return std::unexpected("无法创建 webview：获取窗口句柄失败");
    }
    // Must come before make_ipc_context, which hands this pointer on; routes set earlier are kept.
    if (!state.routes) {
        state.routes = std::make_shared<const CommandRoutes>(default_routes());
    }
    auto view = state.make_view(make_ipc_context(state));
    if (!view || !*view) {
        // A factory can also return a null view without an error; view.error() may not be read
        // then, so the text stays empty.
        webview_log()->error("创建 webview 失败: {}", view ? "" : view.error());
        return std::unexpected("无法创建 webview：获取窗口句柄失败");
    }
    *state.webview = std::move(*view);
    state.visible = true;
    return {};
}

// fmt writes a bool as true or false, which are JavaScript literals too, giving for example
// App.onTokenCheck(true). The typeof test makes the script do nothing in a document without App.
void push_token_state(const ViewSlot& webview, bool token_present) {
    if (!webview_exists(webview)) {
        return;
    }
    webview_log()->info("trigger_token_check: has_token={}", token_present);
    (*webview)->evaluate(
        fmt::format("if(typeof App!=='undefined')App.onTokenCheck({});", token_present),
        std::nullopt, [](const EvalOutcome& outcome) {
            webview_log()->info("trigger_token_check evaluate_script: {}",
                                outcome ? std::string("成功") : outcome.error());
        });
}

void push_connection_state(const WebviewState& state) {
    if (!state.ops_page || !webview_exists(state.webview)) {
        return;
    }
    (*state.webview)
        ->evaluate("if(typeof loadSshStatus==='function')loadSshStatus();", std::nullopt,
                   [](const EvalOutcome& outcome) {
                       if (!outcome) {
                           webview_log()->info("刷新运维页连接状态失败: {}", outcome.error());
                       }
                   });
}

void open_seo_web_page(WebviewState& state) {
    if (!webview_exists(state.webview)) {
        if (auto created = create_webview(state); !created) {
            app_log()->error("创建 Webview 失败: {}", created.error());
        } else {
            app_log()->info("Webview 已创建");
        }
    }
    auto* view = view_of(state);
    if (view != nullptr && state.ops_page) {
        // Both pages keep their documents: the protection page stays as the user left it.
        app_log()->info("切回 SEO 页（运维页保持原状）");
        view->show_page(ConsolePage::Seo);
        // Must be lowered before note_outside_document, which ignores the document while the ops
        // page is in front.
        state.ops_page = false;
    }
    note_outside_document(state);
    if (view != nullptr && state.external_page) {
        app_log()->info("重新加载 SEO HTML（从外部页切回）");
        view->load_page(ConsolePage::Seo);
        state.external_page = false;
        push_token_state(state.webview, state.token_present);
    }
    show_view(state);
    push_token_state(state.webview, state.token_present);
}

void open_ops_page(WebviewState& state) {
    if (!webview_exists(state.webview)) {
        if (auto created = create_webview(state); !created) {
            app_log()->error("创建 Webview 失败: {}", created.error());
        } else {
            app_log()->info("Webview 已创建（运维页面首次触发）");
        }
    }
    // Also reached after a failed creation; it then builds the HTML at most and leaves ops_page as
    // it was.
    state.show_ops_page();
}

} // namespace webview
