#pragma once

#include "console/console_view.h"
#include "console/ipc_channel.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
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
// [document id, text], and announces a new document as [document id].
class ChannelEndpoint : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString&)>;
    explicit ChannelEndpoint(Receiver receiver, QObject* parent)
        : QObject(parent), receiver_(std::move(receiver)) {}

    Q_INVOKABLE void postMessage(const QString& text) { receiver_(text); }

private:
    Receiver receiver_;
};

// The web console's view, held by the main window's QML (ui/web_console/WebConsoleView.qml)
// and driven from here. It keeps the main frame on our own pages: other navigations and every
// new window are refused, and http/https addresses go to the system browser instead. Page
// messages reach the message handler only from the document of ours that is current; replies
// are evaluated only in the document that asked.
class WebConsoleHost : public QObject, public webview::ConsoleView {
    Q_OBJECT
    Q_PROPERTY(QObject* profile READ profile CONSTANT)
    Q_PROPERTY(QObject* endpoint READ endpoint CONSTANT)
    Q_PROPERTY(QString applicationWorldScript READ application_world_script CONSTANT)
    Q_PROPERTY(QString mainWorldScript READ main_world_script CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool recordsDialogs READ records_dialogs CONSTANT)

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
    void set_visible(bool visible) override;
    void evaluate(std::string script, std::optional<std::uint64_t> generation,
                  std::function<void(webview::EvalOutcome)> done) override;
    bool shows_our_document() const override { return ours_; }
    std::uint64_t document_generation() const override { return generation_; }

    // For tests of the pages: let the main frame leave our pages (the guard is on in the
    // program), replace the opener, record dialogs and answer confirms, watch console lines.
    void set_navigation_guard(bool on) { navigation_guard_ = on; }
    void set_opener(Opener opener) { opener_ = std::move(opener); }
    using DialogAnswer = std::function<bool(int type, const QString& message)>;
    void record_dialogs(DialogAnswer answer) { dialog_answer_ = std::move(answer); }
    using ConsoleSink = std::function<void(int level, const QString& message)>;
    void set_console_sink(ConsoleSink sink) { console_sink_ = std::move(sink); }
    // Runs a script as it is in the current document and hands back its value (tests).
    void run_script(const QString& script, std::function<void(const QVariant&)> done);
    // Whether our document has finished loading and announced itself.
    bool document_ready() const { return ours_ && !loading_ && !awaiting_document_; }

    QObject* profile() const;
    QObject* endpoint() const { return endpoint_; }
    QString application_world_script() const { return application_world_script_; }
    QString main_world_script() const { return main_world_script_; }
    bool shown() const { return shown_; }
    bool records_dialogs() const { return static_cast<bool>(dialog_answer_); }

    // Called by the QML view.
    Q_INVOKABLE void viewReady();
    Q_INVOKABLE bool acceptNavigation(const QUrl& url, bool main_frame);
    Q_INVOKABLE void refuseNewWindow(const QUrl& url);
    Q_INVOKABLE void loadingChanged(const QUrl& url, int status);
    Q_INVOKABLE void renderProcessTerminated(int status, int exit_code);
    Q_INVOKABLE void consoleMessage(int level, const QString& message, int line,
                                    const QString& source);
    Q_INVOKABLE bool dialogShown(int type, const QString& message);
    Q_INVOKABLE void evaluated(int token, const QVariant& result);

signals:
    void loadRequested(const QUrl& url);
    void reloadRequested();
    void evaluateRequested(int token, const QString& script);
    void shownChanged();

private:
    struct PendingEvaluation {
        std::string script;
        std::optional<std::uint64_t> generation;
        std::function<void(webview::EvalOutcome)> done;
    };

    void receive(const QString& envelope);
    void run_or_drop(PendingEvaluation evaluation);
    void flush_pending();
    void send_outside(const QUrl& url);

    webview::IpcContext context_;
    Options options_;
    QQuickWebEngineProfile* profile_;
    ConsoleSchemeHandler* scheme_handler_;
    ChannelEndpoint* endpoint_;
    QString application_world_script_;
    QString main_world_script_;
    Opener opener_;
    bool navigation_guard_ = true;
    DialogAnswer dialog_answer_;
    ConsoleSink console_sink_;

    bool view_ready_ = false;
    std::optional<QUrl> pending_load_;
    webview::ConsolePage current_page_ = webview::ConsolePage::Seo;
    bool shown_ = true;

    // The document: ours or not, still loading, waiting for its announcement, its id.
    bool ours_ = false;
    bool loading_ = false;
    bool awaiting_document_ = false;
    QString document_id_;
    std::uint64_t generation_ = 0;
    // What a navigation that may still be refused replaced: restored when it stops.
    struct DocumentState {
        bool ours;
        bool loading;
        bool awaiting;
        QString id;
    };
    std::optional<DocumentState> before_navigation_;

    std::deque<PendingEvaluation> pending_;
    int next_token_ = 1;
    std::map<int, std::function<void(const QVariant&)>> running_;
};

} // namespace app
