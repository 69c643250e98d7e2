/*
 * Ties the web console's state to the main window. Installing the handlers fills the state's empty
 * slots and hooks both tabs; a tab click opens its console page, then switches the window to it.
 * The view factory creates the host under the window's frame, checks that a view appeared for it,
 * and returns a pointer that does not own it. The closures hold window and state weakly, so they
 * keep neither alive.
 */
#include "app/web_console/web_console_handlers.h"

#include "app/main_window.h"
#include "app/open_in_browser.h"
#include "app/ui_handover.h"
#include "app/web_console/web_engine_sandbox.h"
#include "console/command_table.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace app {

// The state stores this factory, so a strong pointer to the state in here would be a cycle that
// never frees it.
ViewFactory web_console_view_factory(MainWindowWeak window, std::weak_ptr<WebviewState> state) {
    return [window, state](const webview::IpcContext& context)
               -> std::expected<std::shared_ptr<webview::ConsoleView>, std::string> {
        MainWindow* shown = window.try_upgrade();
        auto owner = state.lock();
        if (shown == nullptr || shown->window_handle() == nullptr || !owner) {
            return std::unexpected("主窗口不可用");
        }
        QQuickWindow* frame = shown->window_handle();
        // The engine would end the program: say why in the console's place instead.
        if (auto refusal = web_engine_refusal()) {
            frame->setProperty("webConsoleNotice", QString::fromStdString(*refusal));
            return std::unexpected(*refusal);
        }
        // Without a profile_dir, a base_dir of /data gives /data/config/webview_data.
        WebConsoleHost::Options options{
            .profile_dir = owner->profile_dir.value_or(owner->base_dir / "config" / "webview_data"),
            .documents =
                [state](webview::ConsolePage page) {
                    // Looked up on each request, so a reload serves the state's current text; once
                    // the state is gone the page is empty.
                    const auto current = state.lock();
                    if (!current) {
                        return std::string();
                    }
                    return page == webview::ConsolePage::Seo ? current->seo_html
                                                             : current->ops_html;
                },
            .opener = on_open_in_browser,
        };
        // The window owns the view; the slot only points at it.
        auto* host = new WebConsoleHost(context, std::move(options), frame);
        // The view must be created during this assignment, because the lookup that follows does
        // not wait for it.
        frame->setProperty("webConsoleHost", QVariant::fromValue<QObject*>(host));
        if (frame->findChild<QObject*>(QStringLiteral("webConsoleView")) == nullptr) {
            // Cleared before the delete, so the property does not refer to a dead host.
            frame->setProperty("webConsoleHost", QVariant::fromValue<QObject*>(nullptr));
            delete host;
            return std::unexpected("网页视图组件未能创建");
        }
        // A worker's answer may reach the UI thread after the window, and with it the view, is
        // gone: the slot then no longer holds the view, and the answer finds none.
        QObject::connect(host, &QObject::destroyed,
                         [slot = context.webview, view = static_cast<webview::ConsoleView*>(host)] {
                             // The slot may hold a newer view by now, so only a match is reset.
                             // The pointer is compared, not followed: the host's own part is
                             // already destroyed.
                             if (slot && slot->get() == view) {
                                 slot->reset();
                             }
                         });
        host->load_page(webview::ConsolePage::Seo);
        return std::shared_ptr<webview::ConsoleView>(host, [](webview::ConsoleView*) {});
    };
}

void on_open_seo_web_page(MainWindowWeak window, WebviewState& state) {
    MainWindow& shown = window.upgrade();
    webview::open_seo_web_page(state);
    // Runs whatever became of the view, since no result is checked here.
    shown.set_current_page(1);
}

void on_open_ops_page(MainWindowWeak window, WebviewState& state) {
    MainWindow& shown = window.upgrade();
    webview::open_ops_page(state);
    shown.set_current_page(2);
}

void install_web_console_handlers(MainWindow& window, const std::shared_ptr<WebviewState>& state) {
    const MainWindowWeak weak = window.as_weak();
    // Only empty slots are filled, so a factory, poster or routes set beforehand stay in use.
    if (!state->make_view) {
        state->make_view = web_console_view_factory(weak, state);
    }
    if (!state->post) {
        state->post = ui_poster();
    }
    if (!state->routes) {
        state->routes = std::make_shared<const webview::CommandRoutes>(webview::default_routes(
            [](const std::string& url) { on_open_in_browser(QString::fromStdString(url)); }));
    }
    const std::weak_ptr<WebviewState> held = state;
    // The lock keeps the state alive for the whole call; a click after its end does nothing.
    window.on_open_seo_web_page([weak, held] {
        if (const auto current = held.lock()) {
            on_open_seo_web_page(weak, *current);
        }
    });
    window.on_open_ops_page([weak, held] {
        if (const auto current = held.lock()) {
            on_open_ops_page(weak, *current);
        }
    });
}

// Null when there is no view, or when it is another kind of ConsoleView.
WebConsoleHost* web_console_host(const WebviewState& state) {
    return webview::webview_exists(state.webview)
               ? dynamic_cast<WebConsoleHost*>(state.webview->get())
               : nullptr;
}

} // namespace app
