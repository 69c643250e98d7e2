/*
 * Keeps host key fingerprints in a text file and tells a caller whether the one presented for a
 * host and port is new, equal or different. A check reads the whole file, looks for the pair, and
 * for an unknown pair appends it and rewrites the file; no list is held between calls. One lock
 * spans the read and the rewrite, so two checks on the same object cannot lose each other's entry.
 */
#include "modules/known_hosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace {

struct Entry {
    std::string host;
    std::string port;
    std::string fingerprint;
};

std::string system_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

Result<std::vector<Entry>> read_entries(const std::filesystem::path& path) {
    std::vector<Entry> entries;
    std::error_code error;
    // A missing file is an empty list, the state before any host is remembered. A failed existence
    // test is an error instead, or known hosts would be taken for new ones.
    if (!std::filesystem::exists(path, error)) {
        if (error) {
            return fail(AppError::ssh(
                fmt::format("读取已知主机密钥失败 {}: {}", path.string(), error.message())));
        }
        return entries;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(AppError::ssh(
            fmt::format("读取已知主机密钥失败 {}: {}", path.string(), system_error_text(errno))));
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream words(line);
        Entry entry;
        // A line with fewer than three words is dropped and words past the third are ignored. The
        // next rewrite saves only the parsed entries, so such text and added comment lines do not
        // survive it.
        if (words >> entry.host >> entry.port >> entry.fingerprint) {
            entries.push_back(std::move(entry));
        }
    }
    if (in.bad()) {
        return fail(AppError::ssh(fmt::format("读取已知主机密钥失败 {}", path.string())));
    }
    return entries;
}

// Writes a sibling file, flushes it to disk and renames it over the old one, so a crash
// leaves either the old or the new list, never half of one.
VoidResult write_entries(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    std::string text = "# Remembered SSH host keys: host, port, SHA-256 fingerprint\n";
    // Reading splits the line on whitespace, so a host or fingerprint must not contain any.
    for (const Entry& entry : entries) {
        text += fmt::format("{} {} {}\n", entry.host, entry.port, entry.fingerprint);
    }
    const auto failed = [&](int error) {
        return fail(AppError::ssh(
            fmt::format("保存已知主机密钥失败 {}: {}", path.string(), system_error_text(error))));
    };
    std::error_code dir_error;
    std::filesystem::create_directories(path.parent_path(), dir_error);
    if (dir_error) {
        return failed(dir_error.value());
    }
    std::random_device random;
    const std::filesystem::path temporary =
        path.string() + fmt::format(".tmp.{}.{}", getpid(), random());
    // O_EXCL refuses a name that already exists, and mode 0600 limits the file to its owner.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failed(errno);
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // errno is kept first because close and unlink may overwrite it.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return failed(error);
        }
        written += static_cast<size_t>(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return {};
}

} // namespace

KnownHosts::KnownHosts(std::filesystem::path folder) : folder_(std::move(folder)) {}

Result<KnownHosts::Verdict> KnownHosts::check(const std::string& host, std::uint16_t port,
                                              const std::string& fingerprint) {
    std::lock_guard lock(mutex_);
    const std::filesystem::path path = file_path();
    auto entries = read_entries(path);
    if (!entries) {
        return fail(entries.error());
    }
    const std::string port_text = std::to_string(port);
    // The first entry for the pair decides. A different fingerprint is reported without touching
    // the file, so the same key keeps giving Differs until the stored entry changes.
    for (const Entry& entry : *entries) {
        if (entry.host == host && entry.port == port_text) {
            return entry.fingerprint == fingerprint ? Verdict::Matches : Verdict::Differs;
        }
    }
    entries->push_back({host, port_text, fingerprint});
    // A failed save is an error rather than Remembered, because the next check would not find the
    // entry.
    if (auto written = write_entries(path, *entries); !written) {
        return fail(written.error());
    }
    return Verdict::Remembered;
}
