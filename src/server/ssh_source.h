#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the program's SSH session comes from, as the server sees it: the guard against rules
// that would lock the owner out of his own server.
namespace ssh_source {

// Prints "$SSH_CONNECTION": client address, client port, server address, server port.
inline constexpr std::string_view command = "echo \"$SSH_CONNECTION\"";

struct Source {
    std::string address;           // the client's address, canonical
    std::uint16_t server_port = 0; // the port the server answers the session on
};

// The command's output read; nothing when it does not hold an address and a port.
std::optional<Source> parse(std::string_view connection);

// "该规则会阻断当前 SSH 连接的来源地址 {address}，已拒绝"
std::string refusal(std::string_view address);

} // namespace ssh_source
