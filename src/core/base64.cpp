/*
 * Converts bytes to padded Base64 through OpenSSL and back through a strict decoder of its own.
 * The decoder looks each character up in a table built at compile time and accepts one spelling
 * per byte string, so line breaks, missing padding and stray bits all give nullopt. Empty input
 * gives empty output both ways.
 */
#include "core/base64.h"

#include <array>
#include <openssl/evp.h>

namespace base64 {
namespace {

constexpr int invalid = -1;

// One entry per byte value, so an unsigned char index is always in range. 'A' maps to 0 and '/' to
// 63, while '=' stays invalid.
constexpr std::array<int, 256> make_decode_table() {
    std::array<int, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> decode_table = make_decode_table();

} // namespace

std::string encode(std::string_view bytes) {
    // Four characters per started group of three: 4 bytes need 8. The NUL that EVP_EncodeBlock
    // adds falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) {
        return out;
    }
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // A non-empty text has at least four characters here, so size() - 2 is in range.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        // Only the counted padding skips the table; in "A===" the second character is looked up
        // and refused.
        const size_t data_chars = last ? 4 - padding : 4;
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) {
            int digit = 0;
            if (i < data_chars) {
                digit = decode_table[static_cast<unsigned char>(text[group + i])];
                if (digit == invalid) {
                    return std::nullopt;
                }
            }
            value = (value << 6) | static_cast<unsigned>(digit);
        }
        // Canonical form: the bits that no output byte uses must be zero.
        if ((padding == 1 && last && (value & 0xFF) != 0) ||
            (padding == 2 && last && (value & 0xFFFF) != 0)) {
            // "QQ==" gives 0x410000 and passes as one byte 0x41; "QR==" gives 0x411000 and is
            // refused.
            return std::nullopt;
        }
        const size_t bytes = data_chars - 1;
        out += static_cast<char>((value >> 16) & 0xFF);
        if (bytes >= 2) {
            out += static_cast<char>((value >> 8) & 0xFF);
        }
        if (bytes >= 3) {
            out += static_cast<char>(value & 0xFF);
        }
    }
    return out;
}

} // namespace base64
