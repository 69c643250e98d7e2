#pragma once

#include "console/console_view.h"
#include "console/ipc_channel.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

class QQuickWebEngineProfile;

namespace app {

class ConsoleSchemeHandler;

// The one object the pages' channel publishes: it takes the text of each message. Our own
// application-world script is its only caller; it wraps each page message as
// [document id, text], and announces a new document as [document id]. Replies go back as
// `reply` with the asking document's id and the JSON text [request id, error, result]; only
// that document's script takes them.
class ChannelEndpoint : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString&)>;
    explicit ChannelEndpoint(Receiver receiver, QObject* parent)
        : QObject(parent), receiver_(std::move(receiver)) {}

    Q_INVOKABLE void postMessage(const QString& text) { receiver_(text); }

signals:
    // A reply for `document`: whole when `serial` is 0, else one part of the reply numbered
    // `serial`, whose parts come in order and end with `last`.
    void reply(const QString& document, const QString& text, int serial, bool last);

private:
    Receiver receiver_;
};

// The web console's view, held by the main window's QML (ui/web_console/WebConsoleView.qml)
// and driven from here. Each of the two pages has a web view of its own that keeps its
// document while the other page is shown, so a page comes back as the user left it. The host
// keeps the main frames on our own pages: other navigations and every new window are
// refused, and http/https addresses go to the system browser instead. Page messages reach the
// message handler only from the document of ours that is current in its view; replies are
// delivered only to the document that asked. The pages' alert, confirm and prompt open the
// program's own dialog over the page (ui/web_console/PageDialog.qml), for our documents only.
class WebConsoleHost : public QObject, public webview::ConsoleView {
    Q_OBJECT
    Q_PROPERTY(QObject* profile READ profile CONSTANT)
    Q_PROPERTY(QString applicationWorldScript READ application_world_script CONSTANT)
    Q_PROPERTY(QString mainWorldScript READ main_world_script CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // The page in front: 0 the SEO/GEO page, 1 the protection page.
    Q_PROPERTY(int currentPage READ current_page_index NOTIFY currentPageChanged)

public:
    using DocumentSource = std::function<std::string(webview::ConsolePage)>;
    // Where outside http/https addresses go (the system browser).
    using Opener = std::function<void(const QString&)>;

    struct Options {
        std::filesystem::path profile_dir;
        DocumentSource documents;
        Opener opener;
    };

    WebConsoleHost(webview::IpcContext context, Options options, QObject* parent);
    ~WebConsoleHost() override;

    // ConsoleView
    void load_page(webview::ConsolePage page) override;
    void show_page(webview::ConsolePage page) override;
    void set_visible(bool visible) override;
    void evaluate(std::string script, std::optional<std::uint64_t> generation,
                  std::function<void(webview::EvalOutcome)> done) override;
    void reply(std::uint64_t id, std::string arguments, std::optional<std::uint64_t> generation,
               std::function<void(webview::EvalOutcome)> done) override;
    bool shows_our_document() const override;
    std::uint64_t document_generation() const override;

    // For tests of the pages: let the main frame leave our pages (the guard is on in the
    // program), replace the opener, watch console lines.
    void set_navigation_guard(bool on) { navigation_guard_ = on; }
    void set_opener(Opener opener) { opener_ = std::move(opener); }
    using ConsoleSink = std::function<void(int level, const QString& message)>;
    void set_console_sink(ConsoleSink sink) { console_sink_ = std::move(sink); }
    // Runs a script as it is in the current page's document and hands back its value (tests).
    void run_script(const QString& script, std::function<void(const QVariant&)> done);
    // Whether the current page's document of ours has finished loading and announced itself.
    bool document_ready() const;

    QObject* profile() const;
    QString application_world_script() const { return application_world_script_; }
    QString main_world_script() const { return main_world_script_; }
    bool shown() const { return shown_; }
    int current_page_index() const { return static_cast<int>(current_); }

    // Called by the QML views, each with its page (0 or 1).
    Q_INVOKABLE QObject* endpoint(int page) const;
    Q_INVOKABLE void viewReady(int page);
    Q_INVOKABLE bool acceptNavigation(int page, const QUrl& url, bool main_frame);
    Q_INVOKABLE void refuseNewWindow(const QUrl& url);
    Q_INVOKABLE void loadingChanged(int page, const QUrl& url, int status);
    Q_INVOKABLE void renderProcessTerminated(int page, int status, int exit_code);
    Q_INVOKABLE void consoleMessage(int level, const QString& message, int line,
                                    const QString& source);
    // Whether the page's current document may open a dialog: only our own document may.
    Q_INVOKABLE bool acceptsDialog(int page, const QUrl& origin);
    Q_INVOKABLE void dialogOpened(int page);
    Q_INVOKABLE void evaluated(int token, const QVariant& result);

signals:
    void loadRequested(int page, const QUrl& url);
    void evaluateRequested(int page, int token, const QString& script);
    void shownChanged();
    void currentPageChanged();
    // One of the pages' dialogs is now open and waits for the user.
    void pageDialogOpened(int page);

private:
    struct PendingEvaluation {
        std::string script;
        std::optional<std::uint64_t> generation;
        std::function<void(webview::EvalOutcome)> done;
    };
    // What a navigation that may still be refused replaced: restored when it stops.
    struct DocumentState {
        bool ours;
        bool loading;
        bool awaiting;
        QString id;
        std::uint64_t generation;
    };
    // One page's view and the document in it: ours or not, still loading, waiting for its
    // announcement, its id and generation (0 while none of ours is there).
    struct PageView {
        ChannelEndpoint* endpoint = nullptr;
        bool view_ready = false;
        std::optional<QUrl> pending_load;
        bool ours = false;
        bool loading = false;
        bool awaiting = false;
        QString id;
        std::uint64_t generation = 0;
        std::optional<DocumentState> before_navigation;
        std::deque<PendingEvaluation> pending;
    };

    static webview::ConsolePage page_of(int index);
    PageView& view(webview::ConsolePage page);
    const PageView& view(webview::ConsolePage page) const;
    PageView* view_at(int index);
    void make_current(webview::ConsolePage page);
    void start_load(webview::ConsolePage page);
    void receive(webview::ConsolePage page, const QString& envelope);
    void run_or_drop(webview::ConsolePage page, PendingEvaluation evaluation);
    void flush_pending(webview::ConsolePage page);
    void send_outside(const QUrl& url);
    void send_reply_parts(ChannelEndpoint* endpoint, QString document,
                          std::shared_ptr<const std::string> body, std::size_t from, int serial);

    webview::IpcContext context_;
    Options options_;
    QQuickWebEngineProfile* profile_;
    ConsoleSchemeHandler* scheme_handler_;
    QString application_world_script_;
    QString main_world_script_;
    Opener opener_;
    bool navigation_guard_ = true;
    ConsoleSink console_sink_;

    std::array<PageView, 2> views_;
    webview::ConsolePage current_ = webview::ConsolePage::Seo;
    bool shown_ = true;
    // Every new document of ours gets the next number, whichever view holds it.
    std::uint64_t last_generation_ = 0;
    int last_reply_serial_ = 0;

    int next_token_ = 1;
    std::map<int, std::function<void(const QVariant&)>> running_;
};

} // namespace app
