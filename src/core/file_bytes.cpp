#include "core/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>

namespace file_bytes {
namespace {

// The modes carry "e" (close on exec): a program started meanwhile by another thread must not
// inherit the descriptor of a token or key file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

AppError io_error(int error) {
    return AppError::from_io(std::error_code(error, std::system_category()));
}

AppError last_error() {
    return io_error(errno);
}

// Every byte into the open file; the errno of the failure, or 0.
int write_all(int file, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : EIO;
        }
        written += static_cast<size_t>(count);
    }
    return 0;
}

} // namespace

Result<std::string> read(const std::filesystem::path& path) {
    FileHandle file(std::fopen(path.c_str(), "rbe"));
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
    FileHandle file(std::fopen(path.c_str(), "wbe"));
    if (!file) {
        return fail(last_error());
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return fail(last_error());
    }
    if (std::fclose(file.release()) != 0) {
        return fail(last_error());
    }
    return {};
}

VoidResult replace(const std::filesystem::path& path, std::string_view bytes) {
    // A name of its own, so that two writers never share one temporary file.
    std::random_device random;
    const std::string temporary = fmt::format("{}.{:08x}.tmp", path.string(), random());
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) {
        return fail(last_error());
    }
    int error = write_all(file, bytes);
    if (error == 0 && ::fsync(file) != 0) {
        error = errno;
    }
    if (::close(file) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail(io_error(error));
    }
    return {};
}

} // namespace file_bytes
