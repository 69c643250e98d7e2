#pragma once

#include "core/command_result.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

// The local article server: a small HTTP server on 127.0.0.1 that answers every request for
// the current article page, so that the user's default browser (and the article-sync
// extension in it) can open the article the workbench has just written. One page at a time;
// nothing is written to disk.
namespace webview {

inline constexpr std::uint16_t article_server_port = 19527;

// The current page and the port, shared between the UI thread and the server's threads.
class ArticleServer {
public:
    explicit ArticleServer(std::uint16_t port) : port_(port) {}

    std::uint16_t port() const { return port_; }
    // The whole page replaced; requests answered from now on get the new one.
    void replace_page(std::string page);
    // A copy of the page as it is now (empty before the first one).
    std::string page() const;
    // The page as it is now, shared with the answers still being written; none before the
    // first one.
    std::shared_ptr<const std::string> shared_page() const;

private:
    const std::uint16_t port_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> page_;
};

// A listening socket on 127.0.0.1 at `port` (0: a free port the system picks), or why not.
using ListenOnLoopback = std::function<std::expected<int, std::string>(std::uint16_t port)>;
std::expected<int, std::string> listen_on_loopback(std::uint16_t port);

// How the server starts. Tests take another preferred port and inject failures; the address
// is always 127.0.0.1.
struct ArticleServerSetup {
    std::uint16_t preferred_port = article_server_port;
    ListenOnLoopback listen = listen_on_loopback;
    // Runs the accept loop on a thread of its own that is never joined; throws
    // std::system_error when no thread can be started.
    std::function<void(std::function<void()>)> start_thread;
};

// Binds 127.0.0.1 at the preferred port, else at a free one, and starts the accept loop
// with an empty page. Failures: "无法绑定文章 HTTP 端口", "无法启动文章 HTTP 服务: {}".
std::expected<std::shared_ptr<ArticleServer>, std::string>
init_article_server(const ArticleServerSetup& setup);

// The server's loop, forever, on its one thread: every connection is served side by side
// without blocking, so a client that sends nothing, or reads slowly, delays nobody else; a
// request head must come within 2 seconds, and while others wait for a slot, a client that
// stops reading its answer gives its slot up. A connection gets the page only when its request
// names this server (Host 127.0.0.1 or localhost with the port); method and path play no part.
void serve_article_requests(int listener, std::shared_ptr<ArticleServer> server);
void article_server_thread_main(int listener, std::shared_ptr<ArticleServer> server);

// The server of a process: none until the first page is saved; a failed start leaves none,
// so the next save tries again.
class ArticleServerSlot {
public:
    explicit ArticleServerSlot(ArticleServerSetup setup = {});

    // The running server, started now when there is none.
    std::expected<std::shared_ptr<ArticleServer>, std::string> started();
    std::shared_ptr<ArticleServer> current() const { return server_; }

private:
    ArticleServerSetup setup_;
    std::shared_ptr<ArticleServer> server_;
};

// The one slot of the program (UI thread only).
ArticleServerSlot& process_article_server();

// Builds the page from {title, content}, publishes it and replies {"path": the page's
// address}, "http://127.0.0.1:{port}/".
CommandResult save_local_page(const nlohmann::json& args, ArticleServerSlot& slot);

} // namespace webview
