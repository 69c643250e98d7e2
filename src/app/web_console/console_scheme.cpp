#include "app/web_console/console_scheme.h"

#include <QBuffer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace app {
namespace {

const QString console_host = QStringLiteral("console");

} // namespace

void register_console_scheme() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    QWebEngineUrlScheme scheme(console_scheme);
    // Host syntax gives the pages the origin velmora://console; a secure scheme still loads
    // http images, which a local one would block.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QtWebEngineQuick::initialize();
    // The engine asks Qt Quick for OpenGL, which the offscreen platform (tests, benchmarks)
    // does not have: there the scene is drawn in software, the view included.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" || qgetenv("QT_QUICK_BACKEND") == "software") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

bool is_console_url(const QUrl& url) {
    return url.scheme() == QLatin1String(console_scheme) && url.host() == console_host;
}

QUrl console_page_url(webview::ConsolePage page) {
    return QUrl(page == webview::ConsolePage::Seo ? QStringLiteral("velmora://console/seo")
                                                  : QStringLiteral("velmora://console/ops"));
}

ConsoleSchemeHandler::ConsoleSchemeHandler(DocumentSource documents, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), documents_(std::move(documents)) {}

void ConsoleSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl initiator = job->initiator();
    // The program's own navigations have no initiator; a page may ask only for its own origin.
    if (initiator.isValid() && !initiator.isEmpty() && !is_console_url(initiator)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QUrl url = job->requestUrl();
    if (!is_console_url(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    webview::ConsolePage page;
    if (url.path() == QLatin1String("/seo")) {
        page = webview::ConsolePage::Seo;
    } else if (url.path() == QLatin1String("/ops")) {
        page = webview::ConsolePage::Ops;
    } else {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const std::string document = documents_(page);
    auto* body = new QBuffer(job);
    body->setData(document.data(), static_cast<qsizetype>(document.size()));
    job->reply("text/html", body);
}

} // namespace app
