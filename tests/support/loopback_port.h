#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A TCP socket bound to a free port on 127.0.0.1. Not listening it refuses connections;
// listening it accepts them into its queue but never speaks.
class LoopbackPort {
public:
    LoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~LoopbackPort() { ::close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    void listen(int backlog) { ::listen(fd_, backlog); }
    std::uint16_t port() const { return ntohs(address_.sin_port); }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_;
    sockaddr_in address_{};
};
