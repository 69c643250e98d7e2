/*
 * Reads and writes whole files as raw bytes through C stdio, turning a failed call into an Io
 * error built from errno. Both functions hold the stream in a handle that closes it on an early
 * return.
 */
#include "modules/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace file_bytes {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

AppError last_error() {
    return AppError::from_io(std::error_code(errno, std::system_category()));
}

} // namespace

Result<std::string> read(const std::filesystem::path& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return fail(last_error());
    }
    std::string bytes;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    if (std::ferror(file.get())) {
        return fail(last_error());
    }
    return bytes;
}

VoidResult write(const std::filesystem::path& path, std::string_view bytes) {
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return fail(last_error());
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return fail(last_error());
    }
    // Buffered bytes may reach the system only now, so a full disk can first show as a failed
    // close. release() keeps the handle from closing the stream twice.
    if (std::fclose(file.release()) != 0) {
        return fail(last_error());
    }
    return {};
}

} // namespace file_bytes
