#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
inline std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether something accepts TCP connections on 127.0.0.1 at this port.
inline bool loopback_port_answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// How long the tests let a browser take for one step (the program's own limit is 30 s): a
// machine busy with parallel builds can be that slow.
inline constexpr std::chrono::seconds slow_machine_limit{90};

// The flags every headless browser of the tests runs with.
inline std::vector<std::string> headless_test_flags() {
    return {"--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-dev-shm-usage"};
}

// Debian's chromium, headless on a free loopback port with a fresh profile, started by the
// test itself (not by the code under test) and stopped by its process id.
class ChromiumFixture {
public:
    ChromiumFixture() : port_(free_loopback_port()) {
        std::vector<std::string> words{"/usr/bin/chromium", "--headless=new", "--no-first-run",
                                       "--remote-debugging-port=" + std::to_string(port_),
                                       "--user-data-dir=" + (profile_ / "profile").string()};
        for (auto& flag : headless_test_flags()) {
            words.push_back(flag);
        }
        words.push_back("about:blank");
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(null_device, STDIN_FILENO);
            ::dup2(null_device, STDOUT_FILENO);
            ::dup2(null_device, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(null_device);
        httplib::Client client("127.0.0.1", port_);
        const auto deadline = std::chrono::steady_clock::now() + slow_machine_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto reply = client.Get("/json/version"); reply && reply->status == 200) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        throw std::runtime_error("chromium did not open its debug port");
    }
    ~ChromiumFixture() { stop(); }
    ChromiumFixture(const ChromiumFixture&) = delete;
    ChromiumFixture& operator=(const ChromiumFixture&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // The page targets the browser lists (Debian's also lists browser_ui targets).
    int page_count() const {
        httplib::Client client("127.0.0.1", port_);
        const auto reply = client.Get("/json/list");
        if (!reply) {
            return -1;
        }
        int pages = 0;
        for (std::size_t at = 0;
             (at = reply->body.find("\"type\": \"page\"", at)) != std::string::npos; ++at) {
            ++pages;
        }
        return pages;
    }

    // The page count once the browser has caught up: a tab closed over the protocol can stay
    // listed for a moment, longer on a busy machine. Gives up after a few seconds.
    int page_count_reaching(int expected) const {
        int pages = page_count();
        for (int tries = 0; pages != expected && tries < 50; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pages = page_count();
        }
        return pages;
    }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    TempDir profile_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};
