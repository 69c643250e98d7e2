#pragma once

#include <chrono>
#include <functional>
#include <httplib.h>
#include <string>
#include <thread>

// An HTTP server on 127.0.0.1 at a free port, serving the routes that the test installs,
// stopped and joined at the end of the test.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(const std::function<void(httplib::Server&)>& install_routes) {
        install_routes(server_);
        // The socket listens from here on, so requests made before the thread runs wait.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackHttpServer() {
        while (port_ > 0 && !server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server_.stop();
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};
