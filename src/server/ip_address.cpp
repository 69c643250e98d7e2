#include "server/ip_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <netinet/in.h>

namespace ip_address {
namespace {

// The address family of one address without a prefix: AF_INET, AF_INET6 or 0.
int family_of(std::string_view address, void* bytes) {
    // inet_pton needs a terminated string and stops at nothing else: refuse embedded zeros.
    if (address.empty() || address.find('\0') != std::string_view::npos) {
        return 0;
    }
    const std::string terminated(address);
    if (inet_pton(AF_INET, terminated.c_str(), bytes) == 1) {
        return AF_INET;
    }
    if (inet_pton(AF_INET6, terminated.c_str(), bytes) == 1) {
        return AF_INET6;
    }
    return 0;
}

// A decimal prefix length: digits only, no leading zero, 1 up to `limit`.
bool is_prefix_length(std::string_view text, int limit) {
    if (text.empty() || text.size() > 3 || text.front() == '0') {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= limit;
}

} // namespace

VoidResult check(std::string_view text) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    const size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    const int family = family_of(address, bytes.data());
    bool valid = family != 0;
    if (valid && slash != std::string_view::npos) {
        valid = is_prefix_length(text.substr(slash + 1), family == AF_INET ? 32 : 128);
    }
    if (!valid) {
        return fail(AppError::nginx(fmt::format("无效的 IP 地址或网段: {}", text)));
    }
    return {};
}

std::optional<std::string> canonical(std::string_view text) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    const int family = family_of(text, bytes.data());
    if (family == 0) {
        return std::nullopt;
    }
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (inet_ntop(family, bytes.data(), written.data(), written.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(written.data());
}

} // namespace ip_address
