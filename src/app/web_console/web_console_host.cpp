#include "app/web_console/web_console_host.h"

#include "app/web_console/console_scheme.h"
#include "core/logger.h"
#include "core/web_address.h"

#include <QFile>
#include <QQuickWebEngineProfile>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace app {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::webview");
}

const char not_our_page[] = "页面不是本程序的页面";

// The largest reply sent in one piece over the channel.
constexpr std::size_t reply_part_bytes = 256 * 1024;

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
// sends through the DOM, queueing until the channel is up. Replies addressed to this
// document's id go back to the page's world through the DOM.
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
    var parts = {};
    endpoint.reply.connect(function (target, text, serial, last) {
      if (target !== doc) return;
      if (serial === 0) {
        document.dispatchEvent(new CustomEvent('velmora-reply', { detail: text }));
        return;
      }
      parts[serial] = (parts[serial] || '') + text;
      if (!last) return;
      var whole = parts[serial];
      delete parts[serial];
      document.dispatchEvent(new CustomEvent('velmora-reply', { detail: whole }));
    });
    endpoint.postMessage(JSON.stringify([doc]));
    queue.splice(0).forEach(send);
  });
})();
)JS");
}

// Runs in the page's own world of our pages only: window.ipc.postMessage(text), and each reply
// ([id, error, result]) handed to the page's __hostResponse.
QString main_world_source() {
    return QStringLiteral(R"JS(// @include velmora://console/*
(function () {
  function postMessage(text) {
    document.dispatchEvent(new CustomEvent('velmora-ipc', { detail: String(text) }));
  }
  document.addEventListener('velmora-reply', function (event) {
    if (typeof event.detail !== 'string') return;
    var reply = JSON.parse(event.detail);
    window.__hostResponse(reply[0], reply[1], reply[2]);
  });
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
    return web_address::is_web_address(url.toString(QUrl::FullyEncoded).toStdString());
}

} // namespace

WebConsoleHost::WebConsoleHost(webview::IpcContext context, Options options, QObject* parent)
    : QObject(parent), context_(std::move(context)), options_(std::move(options)),
      profile_(new QQuickWebEngineProfile(this)),
      scheme_handler_(new ConsoleSchemeHandler(options_.documents, this)),
      application_world_script_(application_world_source()),
      main_world_script_(main_world_source()), opener_(options_.opener) {
    for (const auto page : {webview::ConsolePage::Seo, webview::ConsolePage::Ops}) {
        auto* endpoint =
            new ChannelEndpoint([this, page](const QString& text) { receive(page, text); }, this);
        endpoint->setObjectName(QStringLiteral("host"));
        view(page).endpoint = endpoint;
    }
    const QString profile_dir = QString::fromStdString(options_.profile_dir.string());
    profile_->setStorageName(QStringLiteral("webview_data"));
    profile_->setPersistentStoragePath(profile_dir);
    profile_->setCachePath(profile_dir + QStringLiteral("/cache"));
    // Installed before the views get their first address: a handler installed later leaves
    // that load stopped.
    profile_->installUrlSchemeHandler(console_scheme, scheme_handler_);
}

WebConsoleHost::~WebConsoleHost() = default;

QObject* WebConsoleHost::profile() const {
    return profile_;
}

webview::ConsolePage WebConsoleHost::page_of(int index) {
    return index == 1 ? webview::ConsolePage::Ops : webview::ConsolePage::Seo;
}

WebConsoleHost::PageView& WebConsoleHost::view(webview::ConsolePage page) {
    return views_[static_cast<std::size_t>(page)];
}

const WebConsoleHost::PageView& WebConsoleHost::view(webview::ConsolePage page) const {
    return views_[static_cast<std::size_t>(page)];
}

WebConsoleHost::PageView* WebConsoleHost::view_at(int index) {
    return index == 0 || index == 1 ? &views_[static_cast<std::size_t>(index)] : nullptr;
}

QObject* WebConsoleHost::endpoint(int page) const {
    return page == 0 || page == 1 ? views_[static_cast<std::size_t>(page)].endpoint : nullptr;
}

void WebConsoleHost::make_current(webview::ConsolePage page) {
    if (current_ != page) {
        current_ = page;
        emit currentPageChanged();
    }
}

void WebConsoleHost::start_load(webview::ConsolePage page) {
    PageView& target = view(page);
    // Our own document is on its way: what is evaluated there from now on waits for it, and
    // what was meant for the document it replaces finds none.
    target.ours = true;
    target.loading = true;
    target.awaiting = true;
    target.id.clear();
    target.generation = 0;
    target.before_navigation.reset();
    const QUrl url = console_page_url(page);
    if (!target.view_ready) {
        target.pending_load = url;
        return;
    }
    emit loadRequested(static_cast<int>(page), url);
}

void WebConsoleHost::load_page(webview::ConsolePage page) {
    make_current(page);
    start_load(page);
}

void WebConsoleHost::show_page(webview::ConsolePage page) {
    make_current(page);
    // A view that never had a document of ours, or whose document was replaced by one not of
    // ours, gets its page; a page of ours stays as it is, whatever the user did in it.
    if (!view(page).ours) {
        start_load(page);
    }
}

bool WebConsoleHost::shows_our_document() const {
    return view(current_).ours;
}

std::uint64_t WebConsoleHost::document_generation() const {
    return view(current_).generation;
}

bool WebConsoleHost::document_ready() const {
    const PageView& shown = view(current_);
    return shown.ours && !shown.loading && !shown.awaiting;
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
    webview::ConsolePage page = current_;
    if (generation) {
        // The document it belongs to, in whichever view; gone when no view holds it.
        const auto holder = std::ranges::find_if(
            views_, [&](const PageView& each) { return each.generation == *generation; });
        if (*generation == 0 || holder == views_.end()) {
            evaluation.done(std::unexpected(std::string(webview::reloaded_outcome)));
            return;
        }
        page = page_of(static_cast<int>(holder - views_.begin()));
    }
    PageView& target = view(page);
    if (!target.ours) {
        evaluation.done(std::unexpected(std::string(not_our_page)));
        return;
    }
    if (target.loading || target.awaiting) {
        target.pending.push_back(std::move(evaluation));
        return;
    }
    run_or_drop(page, std::move(evaluation));
}

void WebConsoleHost::reply(std::uint64_t id, std::string arguments,
                           std::optional<std::uint64_t> generation,
                           std::function<void(webview::EvalOutcome)> done) {
    if (!generation) {
        webview::ConsoleView::reply(id, std::move(arguments), generation, std::move(done));
        return;
    }
    // A document that asked has announced itself, so its end of the channel is up: the reply
    // goes straight to it, addressed by its id, which no other document knows.
    const auto holder = std::ranges::find_if(
        views_, [&](const PageView& each) { return each.generation == *generation; });
    if (*generation == 0 || holder == views_.end()) {
        done(std::unexpected(std::string(webview::reloaded_outcome)));
        return;
    }
    // The page reads the arguments as a JSON array. A large reply gets its brackets on its
    // first and last parts: putting one before fifty megabytes would move them all here.
    if (arguments.size() + 2 <= reply_part_bytes) {
        emit holder->endpoint->reply(holder->id, QString::fromStdString("[" + arguments + "]"), 0,
                                     true);
    } else {
        send_reply_parts(holder->endpoint, holder->id,
                         std::make_shared<const std::string>(std::move(arguments)), 0,
                         ++last_reply_serial_);
    }
    done({});
}

// A large reply (a whole site's report) goes in parts, one per turn of the event loop:
// converting and sending a few megabytes at once would hold the UI thread for a tenth of a
// second and more. The first part opens the arguments' array, the last closes it.
void WebConsoleHost::send_reply_parts(ChannelEndpoint* endpoint, QString document,
                                      std::shared_ptr<const std::string> body, std::size_t from,
                                      int serial) {
    std::size_t to = std::min(from + reply_part_bytes, body->size());
    // Never between the bytes of one character.
    while (to < body->size() && (static_cast<unsigned char>((*body)[to]) & 0xC0) == 0x80) {
        --to;
    }
    const bool last = to == body->size();
    std::string part = from == 0 ? "[" : "";
    part.append(*body, from, to - from);
    if (last) {
        part.push_back(']');
    }
    emit endpoint->reply(document, QString::fromStdString(part), serial, last);
    if (!last) {
        QTimer::singleShot(0, this, [this, endpoint, document, body, to, serial] {
            send_reply_parts(endpoint, document, body, to, serial);
        });
    }
}

void WebConsoleHost::run_or_drop(webview::ConsolePage page, PendingEvaluation evaluation) {
    if (evaluation.generation && *evaluation.generation != view(page).generation) {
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
    emit evaluateRequested(static_cast<int>(page), token, wrapped(evaluation.script));
}

void WebConsoleHost::run_script(const QString& script, std::function<void(const QVariant&)> done) {
    const int token = next_token_++;
    running_.emplace(token, std::move(done));
    emit evaluateRequested(static_cast<int>(current_), token, script);
}

void WebConsoleHost::flush_pending(webview::ConsolePage page) {
    PageView& target = view(page);
    if (!target.ours) {
        auto dropped = std::move(target.pending);
        target.pending.clear();
        for (auto& evaluation : dropped) {
            evaluation.done(std::unexpected(std::string(not_our_page)));
        }
        return;
    }
    if (target.loading || target.awaiting) {
        return;
    }
    auto ready = std::move(target.pending);
    target.pending.clear();
    for (auto& evaluation : ready) {
        run_or_drop(page, std::move(evaluation));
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

void WebConsoleHost::receive(webview::ConsolePage page, const QString& envelope) {
    const auto parsed = nlohmann::json::parse(envelope.toStdString(), nullptr, false);
    if (!parsed.is_array() || parsed.empty() || parsed.size() > 2 || !parsed[0].is_string() ||
        (parsed.size() == 2 && !parsed[1].is_string())) {
        log()->warn("[IPC] 丢弃格式不明的通道消息");
        return;
    }
    PageView& sender = view(page);
    const QString document = QString::fromStdString(parsed[0].get<std::string>());
    if (parsed.size() == 1) {
        // A new document of ours announces itself once, while we wait for it.
        if (sender.ours && sender.awaiting) {
            sender.id = document;
            sender.awaiting = false;
            sender.generation = ++last_generation_;
            flush_pending(page);
        }
        return;
    }
    if (!sender.ours || sender.awaiting || document != sender.id) {
        log()->warn("[IPC] 丢弃消息：发送者不是当前页面");
        return;
    }
    webview::handle_page_message(context_, parsed[1].get<std::string>(), sender.generation);
}

void WebConsoleHost::viewReady(int page) {
    PageView* ready = view_at(page);
    if (ready == nullptr) {
        return;
    }
    ready->view_ready = true;
    if (ready->pending_load) {
        const QUrl url = *ready->pending_load;
        ready->pending_load.reset();
        emit loadRequested(page, url);
    }
}

void WebConsoleHost::send_outside(const QUrl& url) {
    if (opens_outside(url) && opener_) {
        opener_(url.toString());
    }
}

bool WebConsoleHost::acceptNavigation(int, const QUrl& url, bool main_frame) {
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

void WebConsoleHost::loadingChanged(int index, const QUrl& url, int status) {
    PageView* changed = view_at(index);
    if (changed == nullptr) {
        return;
    }
    PageView& target = *changed;
    const webview::ConsolePage page = page_of(index);
    switch (status) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (is_console_url(url) && target.loading && target.awaiting) {
            return; // the load we asked for
        }
        target.before_navigation = DocumentState{target.ours, target.loading, target.awaiting,
                                                 target.id, target.generation};
        target.ours = is_console_url(url);
        target.loading = true;
        target.awaiting = target.ours;
        target.id.clear();
        target.generation = 0;
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A refused or abandoned navigation: the document before it is still there.
        if (target.before_navigation) {
            target.ours = target.before_navigation->ours;
            target.loading = target.before_navigation->loading;
            target.awaiting = target.before_navigation->awaiting;
            target.id = target.before_navigation->id;
            target.generation = target.before_navigation->generation;
            target.before_navigation.reset();
        }
        flush_pending(page);
        return;
    default:
        target.before_navigation.reset();
        target.loading = false;
        flush_pending(page);
        return;
    }
}

void WebConsoleHost::renderProcessTerminated(int index, int status, int exit_code) {
    if (view_at(index) == nullptr) {
        return;
    }
    log()->warn("[主WebView] 页面进程已结束 (状态 {}, 退出码 {})，重新加载页面", status, exit_code);
    start_load(page_of(index));
}

void WebConsoleHost::consoleMessage(int level, const QString& message, int, const QString&) {
    if (console_sink_) {
        console_sink_(level, message);
    }
}

bool WebConsoleHost::acceptsDialog(int index, const QUrl& origin) {
    const PageView* asking = view_at(index);
    if (asking != nullptr && asking->ours && !asking->awaiting && is_console_url(origin)) {
        return true;
    }
    log()->warn("[主WebView] 拒绝对话框请求: {}", origin.toString().toStdString());
    return false;
}

void WebConsoleHost::dialogOpened(int page) {
    emit pageDialogOpened(page);
}

} // namespace app
