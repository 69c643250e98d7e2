#include "console/article_server.h"

#include "console/article_page.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/text_checks.h"
#include "core/thread_start.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace webview {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_head_bytes = 16 * 1024;
// A browser sends its request head at once; a connection silent for longer makes way.
constexpr auto head_time_limit = std::chrono::seconds(2);
constexpr auto write_time_limit = std::chrono::seconds(5);
// After the answer: how long, and how much, the rest of a request is read and dropped, so
// that closing with unread bytes does not reset the connection under the answer.
constexpr auto drain_time_limit = std::chrono::milliseconds(500);
constexpr std::size_t max_drain_bytes = 256 * 1024;
// Connections served at once. When all are taken, the one that has waited longest for its
// request head is dropped for a new one, else the one whose client has taken nothing of its
// answer for longest, once that is longer than `stalled_answer_limit`; past the system's limit
// of descriptors too. A client that asks and never reads cannot keep a slot from one waiting.
constexpr std::size_t max_connections = 256;
constexpr auto stalled_answer_limit = std::chrono::milliseconds(100);
// What the system holds of an answer beyond what the client has taken: a little, so that
// answering hundreds of clients that do not read copies little and keeps little memory.
constexpr int send_buffer_bytes = 64 * 1024;
// How long accepting pauses when no connection can make room for a new one.
constexpr auto accept_pause = std::chrono::milliseconds(50);

constexpr std::string_view misdirected_response =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::shared_ptr<spdlog::logger> server_log() {
    return logger::get("corvane::webview");
}

// Whether the head's one Host header names this server; only complete lines count.
bool names_this_server(std::string_view head, std::uint16_t port) {
    std::optional<std::string> host;
    std::size_t start = head.find('\n');
    while (start != std::string_view::npos) {
        const std::size_t end = head.find('\n', start + 1);
        if (end == std::string_view::npos) {
            break;
        }
        std::string_view line = head.substr(start + 1, end - start - 1);
        start = end;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            text_checks::ascii_lower(line.substr(0, colon)) != "host") {
            continue;
        }
        if (host) {
            return false; // two Host headers: nobody can tell which one is meant
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        host = text_checks::ascii_lower(value);
    }
    return host && (*host == fmt::format("127.0.0.1:{}", port) ||
                    *host == fmt::format("localhost:{}", port));
}

bool would_block(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// One client connection, served without blocking: its request head is read, the answer
// written, then the rest of the request is read and dropped until the client closes.
class Connection {
public:
    enum class Stage { Head, Answer, Drain, Closed };

    Connection(int fd, Clock::time_point now)
        : fd_(fd), deadline_(now + head_time_limit), progressed_(now) {}
    Connection(Connection&& other) noexcept { *this = std::move(other); }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
            stage_ = other.stage_;
            deadline_ = other.deadline_;
            progressed_ = other.progressed_;
            text_ = std::move(other.text_);
            page_ = std::move(other.page_);
            sent_ = other.sent_;
            drained_ = other.drained_;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    int fd() const { return fd_; }
    Stage stage() const { return stage_; }
    Clock::time_point deadline() const { return deadline_; }
    // When the client last took bytes of its answer (or the answer was ready).
    Clock::time_point progressed() const { return progressed_; }
    short events() const { return stage_ == Stage::Answer ? POLLOUT : POLLIN; }

    // Moves on with what the socket allows now, or ends the connection past its deadline.
    void advance(const ArticleServer& server, Clock::time_point now) {
        if (stage_ == Stage::Head) {
            read_head(server, now);
        }
        if (stage_ == Stage::Answer) {
            write_answer(now);
        }
        if (stage_ == Stage::Drain) {
            drain(now);
        }
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        stage_ = Stage::Closed;
    }

private:
    // The request head: up to the blank line, at most 16 KiB, within its time limit; what
    // has come when the client stops sending or the time is up is taken as the head.
    void read_head(const ArticleServer& server, Clock::time_point now) {
        bool complete = now >= deadline_;
        while (!complete && text_.size() < max_head_bytes) {
            char chunk[4096];
            const ssize_t count =
                ::recv(fd_, chunk, std::min(sizeof chunk, max_head_bytes - text_.size()), 0);
            if (would_block(count)) {
                break;
            }
            if (count <= 0) {
                complete = true;
                break;
            }
            text_.append(chunk, static_cast<std::size_t>(count));
            complete = text_.find("\r\n\r\n") != std::string::npos;
        }
        if (!complete && text_.size() < max_head_bytes) {
            return;
        }
        if (!names_this_server(text_, server.port())) {
            text_ = misdirected_response;
        } else if (auto page = server.shared_page(); page && !page->empty()) {
            text_ = article_http_head(page->size());
            page_ = std::move(page);
        } else {
            text_.clear(); // nothing to answer before the first page
        }
        stage_ = Stage::Answer;
        deadline_ = now + write_time_limit;
        progressed_ = now;
    }

    // The answer's head, then the page, as fast as the client takes them.
    void write_answer(Clock::time_point now) {
        const std::size_t total = text_.size() + (page_ ? page_->size() : 0);
        while (sent_ < total) {
            const std::string_view rest =
                sent_ < text_.size() ? std::string_view(text_).substr(sent_)
                                     : std::string_view(*page_).substr(sent_ - text_.size());
            const ssize_t count = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (would_block(count)) {
                if (now >= deadline_) {
                    close();
                }
                return;
            }
            if (count <= 0) {
                close(); // the client has gone
                return;
            }
            sent_ += static_cast<std::size_t>(count);
            progressed_ = now;
        }
        page_.reset();
        ::shutdown(fd_, SHUT_WR);
        stage_ = Stage::Drain;
        deadline_ = now + drain_time_limit;
    }

    void drain(Clock::time_point now) {
        while (drained_ < max_drain_bytes) {
            char chunk[4096];
            const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (would_block(count)) {
                if (now >= deadline_) {
                    close();
                }
                return;
            }
            if (count <= 0) {
                break;
            }
            drained_ += static_cast<std::size_t>(count);
        }
        close();
    }

    int fd_ = -1;
    Stage stage_ = Stage::Head;
    Clock::time_point deadline_;
    Clock::time_point progressed_;
    std::string text_; // the request head while it is read, then the answer's head
    std::shared_ptr<const std::string> page_;
    std::size_t sent_ = 0;
    std::size_t drained_ = 0;
};

// All connections of the server, on its one thread.
class ConnectionLoop {
public:
    ConnectionLoop(int listener, std::shared_ptr<ArticleServer> server)
        : listener_(listener), server_(std::move(server)) {
        ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    }

    [[noreturn]] void run() {
        std::vector<pollfd> waits;
        while (true) {
            const auto now = Clock::now();
            const bool accepting = now >= accept_paused_until_;
            waits.assign(1, pollfd{.fd = listener_,
                                   .events = static_cast<short>(accepting ? POLLIN : 0),
                                   .revents = 0});
            std::optional<Clock::time_point> wake;
            if (!accepting) {
                wake = accept_paused_until_;
            }
            for (const Connection& connection : connections_) {
                waits.push_back(
                    {.fd = connection.fd(), .events = connection.events(), .revents = 0});
                wake = wake ? std::min(*wake, connection.deadline()) : connection.deadline();
            }
            int timeout = -1;
            if (wake) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
                timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            }
            const int ready = ::poll(waits.data(), waits.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                std::this_thread::sleep_for(accept_pause); // out of memory: a moment's rest
                continue;
            }
            const auto after = Clock::now();
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                Connection& connection = connections_[index];
                if (ready > 0 && waits[index + 1].revents != 0) {
                    connection.advance(*server_, after);
                } else if (after >= connection.deadline()) {
                    connection.advance(*server_, after);
                }
            }
            std::erase_if(connections_, [](const Connection& connection) {
                return connection.stage() == Connection::Stage::Closed;
            });
            if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
                accept_waiting(after);
            }
        }
    }

private:
    void accept_waiting(Clock::time_point now) {
        while (true) {
            if (connections_.size() >= max_connections && !make_room(now)) {
                accept_paused_until_ = now + accept_pause;
                return;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes,
                             sizeof send_buffer_bytes);
                connections_.emplace_back(fd, now);
                connections_.back().advance(*server_, now);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if ((errno == EMFILE || errno == ENFILE) && make_room(now)) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                accept_paused_until_ = now + accept_pause; // out of descriptors or memory
            }
            return;
        }
    }

    // Ends the connection that has waited longest for its request head, else the one whose
    // client has taken nothing of its answer for longest, if that is past the limit; false when
    // every connection is moving.
    bool make_room(Clock::time_point now) {
        const auto waiting = std::find_if(connections_.begin(), connections_.end(),
                                          [](const Connection& connection) {
                                              return connection.stage() == Connection::Stage::Head;
                                          });
        if (waiting != connections_.end()) {
            connections_.erase(waiting);
            return true;
        }
        auto stalled = connections_.end();
        for (auto at = connections_.begin(); at != connections_.end(); ++at) {
            if (at->stage() == Connection::Stage::Answer &&
                now - at->progressed() >= stalled_answer_limit &&
                (stalled == connections_.end() || at->progressed() < stalled->progressed())) {
                stalled = at;
            }
        }
        if (stalled == connections_.end()) {
            return false;
        }
        connections_.erase(stalled);
        return true;
    }

    int listener_;
    std::shared_ptr<ArticleServer> server_;
    std::vector<Connection> connections_; // in the order accepted
    Clock::time_point accept_paused_until_{};
};

void start_detached(std::function<void()> body) {
    thread_start::start(std::move(body)).detach();
}

} // namespace

void ArticleServer::replace_page(std::string page) {
    auto shared = std::make_shared<const std::string>(std::move(page));
    const std::lock_guard lock(mutex_);
    page_ = std::move(shared);
}

std::string ArticleServer::page() const {
    const auto shared = shared_page();
    return shared ? *shared : std::string();
}

std::shared_ptr<const std::string> ArticleServer::shared_page() const {
    const std::lock_guard lock(mutex_);
    return page_;
}

std::expected<int, std::string> listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

std::expected<std::shared_ptr<ArticleServer>, std::string>
init_article_server(const ArticleServerSetup& setup) {
    auto listener = setup.listen(setup.preferred_port);
    if (!listener) {
        listener = setup.listen(0);
    }
    if (!listener) {
        return std::unexpected("无法绑定文章 HTTP 端口");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(*listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const std::uint16_t port = ntohs(bound.sin_port);
    server_log()->info("[文章HTTP] 服务器启动: http://127.0.0.1:{}", port);

    auto server = std::make_shared<ArticleServer>(port);
    const auto start = setup.start_thread ? setup.start_thread : start_detached;
    try {
        start([fd = *listener, server] { article_server_thread_main(fd, server); });
    } catch (const std::system_error& error) {
        ::close(*listener);
        return std::unexpected(fmt::format("无法启动文章 HTTP 服务: {}", error.what()));
    }
    return server;
}

void serve_article_requests(int listener, std::shared_ptr<ArticleServer> server) {
    ConnectionLoop(listener, std::move(server)).run();
}

void article_server_thread_main(int listener, std::shared_ptr<ArticleServer> server) {
    serve_article_requests(listener, std::move(server));
}

ArticleServerSlot::ArticleServerSlot(ArticleServerSetup setup) : setup_(std::move(setup)) {}

std::expected<std::shared_ptr<ArticleServer>, std::string> ArticleServerSlot::started() {
    if (!server_) {
        auto server = init_article_server(setup_);
        if (!server) {
            return server;
        }
        server_ = std::move(*server);
    }
    return server_;
}

ArticleServerSlot& process_article_server() {
    static ArticleServerSlot slot;
    return slot;
}

CommandResult save_local_page(const nlohmann::json& args, ArticleServerSlot& slot) {
    const nlohmann::json& title_value = command_args::value(args, "title");
    const std::string title = title_value.is_string() ? title_value.get<std::string>() : "文章";
    const std::string content = command_args::text(args, "content");
    std::string page = article_page(title, article_body_html(content));

    auto server = slot.started();
    if (!server) {
        return CommandResult::failure(std::move(server.error()));
    }
    (*server)->replace_page(std::move(page));
    const std::string address = fmt::format("http://127.0.0.1:{}/", (*server)->port());
    server_log()->info("[文章HTTP] 页面已就绪: {}", address);
    return CommandResult::from_json(nlohmann::json{{"path", address}});
}

} // namespace webview
