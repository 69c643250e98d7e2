#pragma once

#include "console/console_view.h"

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <string>

namespace app {

// The scheme of the web console's own pages: velmora://console/seo and velmora://console/ops.
inline constexpr char console_scheme[] = "velmora";

// Registers the scheme with the web engine and starts the engine's Quick integration. Must run
// before the application object exists; later calls do nothing.
void register_console_scheme();

// Whether an address is one of our documents (the scheme with our host).
bool is_console_url(const QUrl& url);

QUrl console_page_url(webview::ConsolePage page);

// Serves the two pages from the state's documents. Requests that another origin starts are
// refused, so a foreign page cannot read or frame our documents.
class ConsoleSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using DocumentSource = std::function<std::string(webview::ConsolePage)>;

    ConsoleSchemeHandler(DocumentSource documents, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    DocumentSource documents_;
};

} // namespace app
