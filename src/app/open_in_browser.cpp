/*
 * Checks an address, hands it to the system's browser and reports a failure as a result or, in the
 * handler, as a log record.
 */
#include "app/open_in_browser.h"

#include "core/logger.h"
#include "core/web_address.h"

#include <QDesktopServices>
#include <QUrl>

namespace app {

VoidResult open_external_url(const QString& url) {
    const auto parsed = web_address::parse(url.toStdString());
    // The parser's own form of the address is opened, not the caller's text, so what was checked
    // is what the browser receives.
    const QUrl address = parsed ? QUrl(QString::fromStdString(parsed->href)) : QUrl();
    if (!parsed || !address.isValid() || address.host().isEmpty()) {
        return fail(AppError::general("只能打开 http/https 地址: " + url.toStdString()));
    }
    if (!QDesktopServices::openUrl(address)) {
        return fail(AppError::general("系统浏览器无法启动"));
    }
    return {};
}

void on_open_in_browser(const QString& url) {
    if (auto opened = open_external_url(url); !opened) {
        logger::get("corvane::app")->error("无法打开浏览器: {}", opened.error().message());
    }
}

} // namespace app
