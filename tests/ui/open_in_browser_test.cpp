/*
 * Registers one recording object as the handler for four URL schemes, passes two web addresses and
 * four refused ones to app::on_open_in_browser, and checks what reached the recorder and what was
 * logged. The handlers are global to the process, so they are set before the calls and removed at
 * the end, while the recorder still exists.
 */
#include "support/log_capture.h"
#include "support/main_window_fixture.h"

#include "app/open_in_browser.h"

#include <QDesktopServices>
#include <QUrl>

// Stands in for the system browser: records what would have been opened.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class OpenInBrowserTest : public MainWindowFixture {};

TEST_F(OpenInBrowserTest, OpensOnlyWebAddressesAndLogsTheRest) {
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler("http", &browser, "open");
    QDesktopServices::setUrlHandler("https", &browser, "open");
    // With file and javascript handled too, a wrongly opened address would land in the recorder
    // and break the count of 2.
    QDesktopServices::setUrlHandler("file", &browser, "open");
    QDesktopServices::setUrlHandler("javascript", &browser, "open");
    LogCapture log;

    app::on_open_in_browser("https://www.example.com/下载?a=1");
    app::on_open_in_browser("http://127.0.0.1:8080/");
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "", "https://"}) {
        app::on_open_in_browser(refused);
    }
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[0].host(), "www.example.com");
    EXPECT_EQ(browser.opened[1].port(), 8080);
    const std::string logged = log.text();
    int refusals = 0;
    // Restarting the search at at + 1 steps past the match just found, so each refusal counts once
    // and the loop ends.
    for (auto at = logged.find("无法打开浏览器: 只能打开 http/https 地址"); at != std::string::npos;
         at = logged.find("无法打开浏览器: 只能打开 http/https 地址", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 4);

    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("javascript");
}

#include "open_in_browser_test.moc"
