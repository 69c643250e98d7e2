// The DevTools WebSocket. The only translation unit of the program that compiles Beast.
#include "automation/devtools_connection.h"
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

// A page answer can carry a whole document; Beast's own limit is 16 MiB.
constexpr std::size_t max_message = 256 * 1024 * 1024;
// Events kept per watched session; the oldest go first.
constexpr std::size_t max_queued_events = 4096;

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
            socket_.read_message_max(max_message);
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
        net::post(io_, [this, text = message.dump()]() mutable {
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
        if (const auto failure = reply->find("error"); failure != reply->end()) {
            std::string text = failure->value("message", std::string("未知错误"));
            if (const auto data = failure->find("data");
                data != failure->end() && data->is_string()) {
                text += ": " + data->get<std::string>();
            }
            return std::unexpected(text);
        }
        return reply->value("result", Json::object());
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
            while (!queue->second.empty()) {
                Json event = std::move(queue->second.front());
                queue->second.pop_front();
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

    void deliver(const std::string& text) {
        Json message = Json::parse(text, nullptr, false);
        if (!message.is_object()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (const auto id = message.find("id"); id != message.end()) {
                if (id->is_number_integer()) {
                    if (auto waiting = replies_.find(id->get<std::int64_t>());
                        waiting != replies_.end()) {
                        waiting->second = std::move(message);
                    }
                }
            } else if (message.contains("method")) {
                const std::string session = message.value("sessionId", std::string());
                if (auto queue = events_.find(session); queue != events_.end()) {
                    if (queue->second.size() >= max_queued_events) {
                        queue->second.pop_front();
                    }
                    queue->second.push_back(std::move(message));
                }
            }
        }
        changed_.notify_all();
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> socket_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_; // touched on the socket's thread only
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::optional<Json>> replies_;
    std::map<std::string, std::deque<Json>> events_;
    bool closed_ = false;
    bool closing_ = false;
    std::string close_reason_;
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
