/*
 * Checks, compares and normalizes IPv4 and IPv6 addresses, with inet_pton deciding what counts as
 * an address. For comparison both families are turned into one 16-byte form, so a single bit loop
 * serves them all. Text that cannot be read gives false, nothing or an error, depending on the
 * function.
 */
#include "server/ip_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <netinet/in.h>
#include <string>

namespace ip_address {
namespace {

// The address family of one address without a prefix: AF_INET, AF_INET6 or 0.
int family_of(std::string_view address, void* bytes) {
    // inet_pton needs a terminated string and stops at nothing else: refuse embedded zeros.
    if (address.empty() || address.find('\0') != std::string_view::npos) {
        return 0;
    }
    // `bytes` needs room for 16 bytes, as the second attempt may write a whole IPv6 address; IPv4
    // fills just the first 4.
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
    // Three digits at most keep the sum below 1000, so it cannot overflow. The leading-zero test
    // also refuses "/0".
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

// An address as 16 bytes of IPv6 with its prefix length in that space: an IPv4 address is
// held as its IPv4-mapped form, its prefix moved up by 96.
struct Block {
    std::array<unsigned char, 16> bytes{};
    int bits = 128;
};

std::optional<Block> block_of(std::string_view text) {
    const size_t slash = text.find('/');
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    const int family = family_of(text.substr(0, slash), bytes.data());
    if (family == 0) {
        return std::nullopt;
    }
    const int limit = family == AF_INET ? 32 : 128;
    // Without a slash the whole address counts: a block of one address.
    int bits = limit;
    if (slash != std::string_view::npos) {
        const std::string_view prefix = text.substr(slash + 1);
        if (!is_prefix_length(prefix, limit)) {
            return std::nullopt;
        }
        // The check above leaves one to three digits, so stoi cannot throw.
        bits = std::stoi(std::string(prefix));
    }
    Block block;
    if (family == AF_INET) {
        // Bytes 0 to 9 stay zero, 10 and 11 are 0xff, and the address fills 12 to 15. An IPv4 "/8"
        // thus becomes 104 bits.
        block.bytes[10] = block.bytes[11] = 0xff;
        std::copy_n(bytes.begin(), 4, block.bytes.begin() + 12);
        block.bits = bits + 96;
    } else {
        block.bytes = bytes;
        block.bits = bits;
    }
    return block;
}

} // namespace

bool covers(std::string_view range, std::string_view address) {
    const auto outer = block_of(range);
    const auto inner = block_of(address);
    // The address has to be a single one; with a prefix it is refused even if it lies inside the
    // range.
    if (!outer || !inner || address.find('/') != std::string_view::npos) {
        return false;
    }
    // Only the range's prefix bits are compared, highest first, so host bits set in the range do
    // not matter. Bit 9, for example, is mask 0x40 of byte 1.
    for (int bit = 0; bit < outer->bits; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((outer->bytes[bit / 8] & mask) != (inner->bytes[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

VoidResult check(std::string_view text) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    const size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    const int family = family_of(address, bytes.data());
    bool valid = family != 0;
    if (valid && slash != std::string_view::npos) {
        // The limit follows the family: "/64" is valid after an IPv6 address and refused after an
        // IPv4 one.
        valid = is_prefix_length(text.substr(slash + 1), family == AF_INET ? 32 : 128);
    }
    if (!valid) {
        return fail(AppError::nginx(fmt::format("无效的 IP 地址或网段: {}", text)));
    }
    return {};
}

std::optional<std::string> canonical(std::string_view text) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    // Takes no prefix: a slash makes inet_pton fail, and the result is nothing. Different
    // spellings of one IPv6 address, such as upper-case digits or written-out zeros, come back as
    // the same text.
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
