/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for a byte string, a file, or data fed
 * piece by piece. The constructor starts one EVP context, update feeds it and bytes ends it. hex
 * goes through bytes, so one object yields one digest in one form, after its last update.
 */
#include "core/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

// Defined here because destroying the unique_ptr needs the complete State.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::bytes() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256::hex() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes()) {
        const auto value = static_cast<unsigned char>(byte);
        // High four bits first: byte 0xAF gives "a", then "f".
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0xF]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

std::string sha256_bytes(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.bytes();
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(AppError::from_io(std::error_code(errno, std::system_category())));
    }
    Sha256 digest;
    FileDigest result;
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before any data came, so it is tried again.
            if (errno == EINTR) {
                continue;
            }
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(AppError::from_io(std::error_code(error, std::system_category())));
        }
        if (count == 0) {
            break;
        }
        // read may return less than a full buffer, so just the first `count` bytes are hashed and
        // counted. An empty file never gets here and yields the digest of no bytes.
        digest.update(std::string_view(buffer.data(), static_cast<size_t>(count)));
        result.size += static_cast<std::uint64_t>(count);
    }
    ::close(fd);
    result.hex = digest.hex();
    return result;
}
