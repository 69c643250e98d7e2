#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The program's one SHA-256 (OpenSSL EVP): fed piece by piece, rendered as 64 lowercase hex
// digits, or as the digest's bytes.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    std::string hex();   // ends the digest
    std::string bytes(); // ends the digest

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
// The 32 bytes of the digest.
std::string sha256_bytes(std::string_view bytes);

// The file's digest and the number of bytes read, reading it in pieces.
struct FileDigest {
    std::string hex;
    std::uint64_t size = 0;
};
Result<FileDigest> sha256_file(const std::filesystem::path& path);
