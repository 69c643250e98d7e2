#include "console/article_server.h"

#include "console/article_page.h"
#include "core/command_args.h"
#include "core/logger.h"
#include "core/text_checks.h"
#include "core/thread_start.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace webview {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr auto head_time_limit = std::chrono::seconds(5);
constexpr auto write_time_limit = std::chrono::seconds(5);
// After the answer: how long, and how much, the rest of a request is read and dropped, so
// that closing with unread bytes does not reset the connection under the answer.
constexpr auto drain_time_limit = std::chrono::milliseconds(500);
constexpr std::size_t max_drain_bytes = 256 * 1024;
constexpr std::ptrdiff_t max_connections = 8;

constexpr std::string_view misdirected_response =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::shared_ptr<spdlog::logger> server_log() {
    return logger::get("corvane::webview");
}

// Receives into `buffer` (appending at most `limit` bytes) until `deadline`; false on end of
// stream, error or time-out.
bool receive_some(int fd, std::string& buffer, std::size_t limit, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t count = ::recv(fd, chunk, std::min(sizeof chunk, limit), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    }
}

// The request head: up to the blank line, at most 16 KiB, within 5 seconds.
std::string read_head(int fd) {
    std::string head;
    const auto deadline = Clock::now() + head_time_limit;
    while (head.size() < max_head_bytes && head.find("\r\n\r\n") == std::string::npos) {
        if (!receive_some(fd, head, max_head_bytes - head.size(), deadline)) {
            break;
        }
    }
    return head;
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

// Writes all of `bytes`; a client that has gone away ends it quietly (no SIGPIPE).
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void drain_and_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::string rest;
    const auto deadline = Clock::now() + drain_time_limit;
    while (rest.size() < max_drain_bytes && receive_some(fd, rest, 4096, deadline)) {
        rest.clear(); // only the amount matters, not the bytes
    }
    ::close(fd);
}

void answer_connection(int fd, const ArticleServer& server) {
    const timeval limit{.tv_sec = write_time_limit.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string head = read_head(fd);
    if (!names_this_server(head, server.port())) {
        send_all(fd, misdirected_response);
    } else if (std::string page = server.page(); !page.empty()) {
        send_all(fd, article_http_response(page));
    }
    drain_and_close(fd);
}

void start_detached(std::function<void()> body) {
    thread_start::start(std::move(body)).detach();
}

} // namespace

void ArticleServer::replace_page(std::string page) {
    const std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

std::string ArticleServer::page() const {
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
    auto slots = std::make_shared<std::counting_semaphore<max_connections>>(max_connections);
    while (true) {
        slots->acquire();
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            slots->release();
            if (errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or memory: give the system a moment instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        try {
            start_detached([fd, server, slots] {
                answer_connection(fd, *server);
                slots->release();
            });
        } catch (const std::system_error&) {
            ::close(fd);
            slots->release();
        }
    }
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
