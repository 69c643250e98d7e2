#include "app/web_console/web_console_host.h"

#include "app/web_console/console_scheme.h"
#include "core/logger.h"

#include <QFile>
#include <QQuickWebEngineProfile>
#include <QWebEngineLoadingInfo>
#include <nlohmann/json.hpp>

namespace app {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::webview");
}

const char not_our_page[] = "页面不是本程序的页面";

// The channel's own client, shipped with the toolkit.
QString channel_client_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        log()->error("[主WebView] 无法读取 qwebchannel.js");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Runs in the application world of our pages only: opens the channel, announces the
// document under a fresh random id and forwards each string that the page's window.ipc
// sends through the DOM, queueing until the channel is up.
QString application_world_source() {
    return QStringLiteral("// @include velmora://console/*\n") + channel_client_script() +
           QStringLiteral(R"JS(
;(function () {
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var doc = Array.prototype.map.call(bytes, function (b) {
    return ('0' + b.toString(16)).slice(-2);
  }).join('');
  var endpoint = null;
  var queue = [];
  function send(text) { endpoint.postMessage(JSON.stringify([doc, text])); }
  document.addEventListener('velmora-ipc', function (event) {
    if (typeof event.detail !== 'string') return;
    if (endpoint) send(event.detail); else queue.push(event.detail);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.host;
    endpoint.postMessage(JSON.stringify([doc]));
    queue.splice(0).forEach(send);
  });
})();
)JS");
}

// Runs in the page's own world of our pages only: window.ipc.postMessage(text).
QString main_world_source() {
    return QStringLiteral(R"JS(// @include velmora://console/*
(function () {
  function postMessage(text) {
    document.dispatchEvent(new CustomEvent('velmora-ipc', { detail: String(text) }));
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: postMessage }),
    writable: false,
    configurable: false
  });
})();
)JS");
}

// An exception in the script becomes the evaluation's error text.
QString wrapped(const std::string& script) {
    return QStringLiteral("(function(){try{\n") + QString::fromStdString(script) +
           QStringLiteral("\n;return null;}catch(e){return String(e);}})()");
}

bool opens_outside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

WebConsoleHost::WebConsoleHost(webview::IpcContext context, Options options, QObject* parent)
    : QObject(parent), context_(std::move(context)), options_(std::move(options)),
      profile_(new QQuickWebEngineProfile(this)),
      scheme_handler_(new ConsoleSchemeHandler(options_.documents, this)),
      endpoint_(new ChannelEndpoint([this](const QString& text) { receive(text); }, this)),
      application_world_script_(application_world_source()),
      main_world_script_(main_world_source()), opener_(options_.opener) {
    endpoint_->setObjectName(QStringLiteral("host"));
    const QString profile_dir = QString::fromStdString(options_.profile_dir.string());
    profile_->setStorageName(QStringLiteral("webview_data"));
    profile_->setPersistentStoragePath(profile_dir);
    profile_->setCachePath(profile_dir + QStringLiteral("/cache"));
    // Installed before the view gets its first address: a handler installed later leaves
    // that load stopped.
    profile_->installUrlSchemeHandler(console_scheme, scheme_handler_);
}

WebConsoleHost::~WebConsoleHost() = default;

QObject* WebConsoleHost::profile() const {
    return profile_;
}

void WebConsoleHost::load_page(webview::ConsolePage page) {
    current_page_ = page;
    // Our own document is on its way: what is evaluated from now on waits for it.
    ours_ = true;
    loading_ = true;
    awaiting_document_ = true;
    document_id_.clear();
    before_navigation_.reset();
    const QUrl url = console_page_url(page);
    if (!view_ready_) {
        pending_load_ = url;
        return;
    }
    emit loadRequested(url);
}

void WebConsoleHost::set_visible(bool visible) {
    if (shown_ != visible) {
        shown_ = visible;
        emit shownChanged();
    }
}

void WebConsoleHost::evaluate(std::string script, std::optional<std::uint64_t> generation,
                              std::function<void(webview::EvalOutcome)> done) {
    PendingEvaluation evaluation{std::move(script), generation, std::move(done)};
    if (!ours_) {
        evaluation.done(std::unexpected(std::string(not_our_page)));
        return;
    }
    if (loading_ || awaiting_document_) {
        pending_.push_back(std::move(evaluation));
        return;
    }
    run_or_drop(std::move(evaluation));
}

void WebConsoleHost::run_or_drop(PendingEvaluation evaluation) {
    if (evaluation.generation && *evaluation.generation != generation_) {
        evaluation.done(std::unexpected(std::string(webview::reloaded_outcome)));
        return;
    }
    const int token = next_token_++;
    running_.emplace(token, [done = std::move(evaluation.done)](const QVariant& result) {
        if (result.isNull() || !result.isValid()) {
            done({});
        } else {
            done(std::unexpected(result.toString().toStdString()));
        }
    });
    emit evaluateRequested(token, wrapped(evaluation.script));
}

void WebConsoleHost::run_script(const QString& script, std::function<void(const QVariant&)> done) {
    const int token = next_token_++;
    running_.emplace(token, std::move(done));
    emit evaluateRequested(token, script);
}

void WebConsoleHost::flush_pending() {
    if (!ours_) {
        auto dropped = std::move(pending_);
        pending_.clear();
        for (auto& evaluation : dropped) {
            evaluation.done(std::unexpected(std::string(not_our_page)));
        }
        return;
    }
    if (loading_ || awaiting_document_) {
        return;
    }
    auto ready = std::move(pending_);
    pending_.clear();
    for (auto& evaluation : ready) {
        run_or_drop(std::move(evaluation));
    }
}

void WebConsoleHost::evaluated(int token, const QVariant& result) {
    const auto found = running_.find(token);
    if (found == running_.end()) {
        return;
    }
    auto done = std::move(found->second);
    running_.erase(found);
    done(result);
}

void WebConsoleHost::receive(const QString& envelope) {
    const auto parsed = nlohmann::json::parse(envelope.toStdString(), nullptr, false);
    if (!parsed.is_array() || parsed.empty() || parsed.size() > 2 || !parsed[0].is_string() ||
        (parsed.size() == 2 && !parsed[1].is_string())) {
        log()->warn("[IPC] 丢弃格式不明的通道消息");
        return;
    }
    const QString document = QString::fromStdString(parsed[0].get<std::string>());
    if (parsed.size() == 1) {
        // A new document of ours announces itself once, while we wait for it.
        if (ours_ && awaiting_document_) {
            document_id_ = document;
            awaiting_document_ = false;
            ++generation_;
            flush_pending();
        }
        return;
    }
    if (!ours_ || awaiting_document_ || document != document_id_) {
        log()->warn("[IPC] 丢弃消息：发送者不是当前页面");
        return;
    }
    webview::handle_ipc(context_, parsed[1].get<std::string>());
}

void WebConsoleHost::viewReady() {
    view_ready_ = true;
    if (pending_load_) {
        const QUrl url = *pending_load_;
        pending_load_.reset();
        emit loadRequested(url);
    }
}

void WebConsoleHost::send_outside(const QUrl& url) {
    if (opens_outside(url) && opener_) {
        opener_(url.toString());
    }
}

bool WebConsoleHost::acceptNavigation(const QUrl& url, bool main_frame) {
    if (is_console_url(url)) {
        return true;
    }
    if (!navigation_guard_ && main_frame) {
        return true;
    }
    log()->info("[主WebView] 拦截导航: {}", url.toString().toStdString());
    if (main_frame) {
        send_outside(url);
    }
    return false;
}

void WebConsoleHost::refuseNewWindow(const QUrl& url) {
    log()->info("[主WebView] 拦截新窗口请求: {}", url.toString().toStdString());
    send_outside(url);
}

void WebConsoleHost::loadingChanged(const QUrl& url, int status) {
    switch (status) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (is_console_url(url) && loading_ && awaiting_document_) {
            return; // the load we asked for
        }
        before_navigation_ = DocumentState{ours_, loading_, awaiting_document_, document_id_};
        ours_ = is_console_url(url);
        loading_ = true;
        awaiting_document_ = ours_;
        document_id_.clear();
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A refused or abandoned navigation: the document before it is still there.
        if (before_navigation_) {
            ours_ = before_navigation_->ours;
            loading_ = before_navigation_->loading;
            awaiting_document_ = before_navigation_->awaiting;
            document_id_ = before_navigation_->id;
            before_navigation_.reset();
        }
        flush_pending();
        return;
    default:
        before_navigation_.reset();
        loading_ = false;
        flush_pending();
        return;
    }
}

void WebConsoleHost::renderProcessTerminated(int status, int exit_code) {
    log()->warn("[主WebView] 页面进程已结束 (状态 {}, 退出码 {})，重新加载页面", status, exit_code);
    load_page(current_page_);
}

void WebConsoleHost::consoleMessage(int level, const QString& message, int, const QString&) {
    if (console_sink_) {
        console_sink_(level, message);
    }
}

bool WebConsoleHost::dialogShown(int type, const QString& message) {
    return dialog_answer_ ? dialog_answer_(type, message) : true;
}

} // namespace app
