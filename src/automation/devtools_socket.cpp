// The DevTools WebSocket. The only translation unit of the program that compiles Beast.
#include "automation/devtools_connection.h"
#include "automation/devtools_message.h"
#include "core/logger.h"
#include "core/thread_start.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace devtools {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

// Events kept per watched session, by count and by their size as received; the oldest go
// first. A session's own events (load and lifecycle) are small and taken as they come.
constexpr std::size_t max_queued_events = 4096;
constexpr std::size_t max_queued_event_bytes = std::size_t{32} << 20;

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::chrome_bridge");
}

struct Endpoint {
    std::string host; // as written, brackets removed
    std::string port;
    std::string target;
};

std::expected<Endpoint, std::string> parse_local_url(const std::string& url) {
    constexpr std::string_view scheme = "ws://";
    if (url.rfind(scheme, 0) != 0) {
        return std::unexpected("只接受 ws:// 调试地址: " + url);
    }
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    Endpoint endpoint;
    endpoint.target = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host_port = authority;
    if (authority.find('@') != std::string::npos) {
        return std::unexpected("调试地址不是本机地址: " + url);
    }
    std::string host;
    std::string port;
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find(']');
        if (close == std::string::npos) {
            return std::unexpected("调试地址无法解析: " + url);
        }
        host = host_port.substr(1, close - 1);
        const std::string after = host_port.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::unexpected("调试地址无法解析: " + url);
            }
            port = after.substr(1);
        }
    } else {
        const auto colon = host_port.rfind(':');
        host = host_port.substr(0, colon);
        if (colon != std::string::npos) {
            port = host_port.substr(colon + 1);
        }
    }
    if (port.empty()) {
        port = "80";
    }
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
        return std::unexpected("调试地址无法解析: " + url);
    }
    if (host != "localhost" && host != "127.0.0.1" && host != "::1") {
        return std::unexpected("调试地址不是本机地址: " + url);
    }
    endpoint.host = host;
    endpoint.port = port;
    return endpoint;
}

class SocketConnection final : public Connection {
public:
    SocketConnection() : socket_(io_) {}

    ~SocketConnection() override {
        close();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::expected<void, std::string> start(const Endpoint& endpoint,
                                           std::chrono::milliseconds timeout) {
        beast::error_code error;
        tcp::resolver resolver(io_);
        // The names accepted are all local, so resolving never leaves the machine.
        const auto addresses = resolver.resolve(endpoint.host, endpoint.port, error);
        if (error) {
            return std::unexpected("无法解析调试地址: " + error.message());
        }
        auto& stream = beast::get_lowest_layer(socket_);
        stream.expires_after(timeout);
        stream.async_connect(addresses, [&](beast::error_code e, const tcp::endpoint&) {
            error = e;
            if (e) {
                return;
            }
            beast::get_lowest_layer(socket_).expires_never();
            websocket::stream_base::timeout limits{};
            limits.handshake_timeout = timeout;
            limits.idle_timeout = websocket::stream_base::none();
            limits.keep_alive_pings = false;
            socket_.set_option(limits);
            socket_.set_option(
                websocket::stream_base::decorator([](websocket::request_type& request) {
                    request.set(beast::http::field::user_agent, "Velmora");
                }));
            socket_.read_message_max(max_message_bytes);
            const std::string host = endpoint.host.find(':') != std::string::npos
                                         ? "[" + endpoint.host + "]:" + endpoint.port
                                         : endpoint.host + ":" + endpoint.port;
            socket_.async_handshake(host, endpoint.target,
                                    [&](beast::error_code e2) { error = e2; });
        });
        io_.run();
        if (error) {
            return std::unexpected(error == beast::error::timeout ? std::string("连接超时")
                                                                  : error.message());
        }
        io_.restart();
        socket_.text(true);
        read_next();
        thread_ = thread_start::start([this] { io_.run(); });
        return {};
    }

    std::expected<Json, std::string> call(const std::string& method, Json params,
                                          const std::string& session_id,
                                          std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        if (closed_) {
            return std::unexpected(closed_text());
        }
        const std::int64_t id = next_id_++;
        Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session_id.empty()) {
            message["sessionId"] = session_id;
        }
        replies_.emplace(id, std::nullopt);
        lock.unlock();
        net::post(io_, [this, text = message.dump(-1, ' ', false,
                                                  Json::error_handler_t::replace)]() mutable {
            outbox_.push_back(std::move(text));
            if (outbox_.size() == 1) {
                write_next();
            }
        });
        lock.lock();
        const bool answered = changed_.wait_for(
            lock, timeout, [&] { return closed_ || replies_.at(id).has_value(); });
        auto reply = std::move(replies_.at(id));
        replies_.erase(id);
        if (!reply) {
            if (!answered) {
                return std::unexpected("等待 " + method + " 的回复超时");
            }
            return std::unexpected(closed_text());
        }
        if (!*reply) {
            return std::unexpected(method + ": " + reply->error());
        }
        return reply_result(std::move(**reply), method);
    }

    void watch(const std::string& session_id) override {
        std::lock_guard lock(mutex_);
        events_[session_id];
    }

    void unwatch(const std::string& session_id) override {
        std::lock_guard lock(mutex_);
        events_.erase(session_id);
    }

    std::expected<Json, std::string> next_event(const std::string& session_id,
                                                const std::function<bool(const Json&)>& wanted,
                                                std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto queue = events_.find(session_id);
            if (queue == events_.end()) {
                return std::unexpected("会话未被监听: " + session_id);
            }
            while (!queue->second.events.empty()) {
                Json event = queue->second.take();
                if (wanted(event)) {
                    return event;
                }
            }
            if (closed_) {
                return std::unexpected(closed_text());
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return std::unexpected(std::string("等待浏览器事件超时"));
            }
        }
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (closing_) {
                return;
            }
            closing_ = true;
        }
        net::post(io_, [this] {
            beast::error_code ignored;
            beast::get_lowest_layer(socket_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(socket_).close();
        });
        if (!thread_.joinable()) {
            io_.run();
        }
    }

private:
    // The events of one watched session, bounded by count and by bytes.
    struct EventQueue {
        std::deque<std::pair<Json, std::size_t>> events; // with the size of its message
        std::size_t bytes = 0;

        void push(Json event, std::size_t size) {
            while (!events.empty() &&
                   (events.size() >= max_queued_events || bytes + size > max_queued_event_bytes)) {
                take();
            }
            bytes += size;
            events.emplace_back(std::move(event), size);
        }
        Json take() {
            auto [event, size] = std::move(events.front());
            events.pop_front();
            bytes -= size;
            return std::move(event);
        }
    };

    // A message that is dropped is logged once per connection: a peer that sends many cannot
    // flood the log.
    void drop(std::string_view reason) {
        if (!drop_logged_) {
            drop_logged_ = true;
            log()->warn("[devtools] 丢弃无法识别的浏览器消息（此连接只记一次）: {}", reason);
        }
    }

    std::string closed_text() const { return "DevTools 连接已断开: " + close_reason_; }

    void mark_closed(const beast::error_code& error) {
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                closed_ = true;
                close_reason_ = closing_ ? "已关闭" : error.message();
            }
        }
        changed_.notify_all();
    }

    void read_next() {
        socket_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
            if (error) {
                mark_closed(error);
                return;
            }
            deliver(beast::buffers_to_string(buffer_.data()));
            buffer_.consume(buffer_.size());
            read_next();
        });
    }

    void write_next() {
        socket_.async_write(net::buffer(outbox_.front()),
                            [this](beast::error_code error, std::size_t) {
                                outbox_.pop_front();
                                if (error) {
                                    mark_closed(error);
                                    return;
                                }
                                if (!outbox_.empty()) {
                                    write_next();
                                }
                            });
    }

    // Runs on the socket's thread: nothing here may throw, whatever the peer sent.
    void deliver(const std::string& text) {
        Incoming incoming = read_message(text);
        if (auto* reply = std::get_if<IncomingReply>(&incoming)) {
            // A reply no call waits for (any more) is of no use to anyone.
            if (!answer(reply->id, std::move(reply->message)) && !reply->message) {
                drop(reply->message.error());
            }
            return;
        }
        if (auto* dropped = std::get_if<DroppedMessage>(&incoming)) {
            drop(dropped->reason);
            return;
        }
        auto& event = std::get<IncomingEvent>(incoming);
        {
            std::lock_guard lock(mutex_);
            if (auto queue = events_.find(event.session_id); queue != events_.end()) {
                queue->second.push(std::move(event.message), text.size());
            }
        }
        changed_.notify_all();
    }

    // Hands a reply to the call waiting for it; false when no call waits for that id.
    bool answer(std::int64_t id, std::expected<Json, std::string> reply) {
        {
            std::lock_guard lock(mutex_);
            const auto waiting = replies_.find(id);
            if (waiting == replies_.end()) {
                return false;
            }
            waiting->second = std::move(reply);
        }
        changed_.notify_all();
        return true;
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> socket_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_; // touched on the socket's thread only
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::optional<std::expected<Json, std::string>>> replies_;
    std::map<std::string, EventQueue> events_;
    bool closed_ = false;
    bool closing_ = false;
    std::string close_reason_;
    bool drop_logged_ = false; // touched on the socket's thread only
};

} // namespace

std::expected<std::shared_ptr<Connection>, std::string>
Connection::open(const std::string& url, std::chrono::milliseconds timeout) {
    const auto endpoint = parse_local_url(url);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    auto connection = std::make_shared<SocketConnection>();
    if (auto started = connection->start(*endpoint, timeout); !started) {
        return std::unexpected(started.error());
    }
    return connection;
}

} // namespace devtools
