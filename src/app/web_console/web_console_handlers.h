#pragma once

#include "app/main_window_weak.h"
#include "app/web_console/web_console_host.h"
#include "console/webview_state.h"

#include <memory>

namespace app {

class MainWindow;

// Makes the web console's view in the main window's holder (ui/Main.qml), its profile in
// config/webview_data, its pages from the state's documents.
ViewFactory web_console_view_factory(MainWindowWeak window, std::weak_ptr<WebviewState> state);

// The tab "SEO/GEO 增强": the SEO/GEO page (the view made on first use), page 1.
void on_open_seo_web_page(MainWindowWeak window, WebviewState& state);
// The tab "智能防护": the protection page, page 2.
void on_open_ops_page(MainWindowWeak window, WebviewState& state);

// Completes the state for the web console (view factory, poster, routes) and installs the
// two tab handlers.
void install_web_console_handlers(MainWindow& window, const std::shared_ptr<WebviewState>& state);

// The view that the state holds, for tests and tools that drive the pages.
WebConsoleHost* web_console_host(const WebviewState& state);

} // namespace app
