/*
 * Keeps a plain text list of SSH host-key fingerprints and tells whether a server's key is new,
 * the same or changed. Each check reads the whole file afresh, looks up the host and port and,
 * when no entry is found, appends one and rewrites the file. Nothing is cached between calls, so
 * the file alone is the state. The mutex spans the read and the write, so that two threads using
 * one object cannot drop each other's new entry.
 */
#include "server/known_hosts.h"

#include "core/file_bytes.h"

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

Result<std::vector<Entry>> read_entries(const std::filesystem::path& path) {
    std::vector<Entry> entries;
    const auto failed = [&](const std::string& reason) {
        return fail(
            AppError::ssh(fmt::format("读取已知主机密钥失败 {}: {}", path.string(), reason)));
    };
    std::error_code error;
    // A path that does not exist leaves `error` clear and gives an empty list, which makes every
    // host a first contact; a path that cannot be examined sets `error` and must not pass for
    // that.
    if (!std::filesystem::exists(path, error)) {
        if (error) {
            return failed(error.message());
        }
        return entries;
    }
    auto text = file_bytes::read(path);
    if (!text) {
        return failed(text.error().message());
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream words(line);
        Entry entry;
        // Needs three words: a shorter line is skipped, and words after the third are ignored.
        if (words >> entry.host >> entry.port >> entry.fingerprint) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

VoidResult write_entries(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    std::string text = "# Remembered SSH host keys: host, port, SHA-256 fingerprint\n";
    for (const Entry& entry : entries) {
        text += fmt::format("{} {} {}\n", entry.host, entry.port, entry.fingerprint);
    }
    const auto failed = [&](const std::string& reason) {
        return fail(
            AppError::ssh(fmt::format("保存已知主机密钥失败 {}: {}", path.string(), reason)));
    };
    std::error_code folder_error;
    std::filesystem::create_directories(path.parent_path(), folder_error);
    if (folder_error) {
        return failed(folder_error.message());
    }
    // Replaced whole, so a crash leaves the old list or the new one, never half of one.
    if (auto written = file_bytes::replace(path, text); !written) {
        return failed(written.error().message());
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
    // Ports are compared as text, so 22 and 2222 of one host are separate entries.
    const std::string port_text = std::to_string(port);
    for (const Entry& entry : *entries) {
        if (entry.host == host && entry.port == port_text) {
            // A differing key leaves the entry on record as it was; nothing is written.
            return entry.fingerprint == fingerprint ? Verdict::Matches : Verdict::Differs;
        }
    }
    entries->push_back({host, port_text, fingerprint});
    if (auto written = write_entries(path, *entries); !written) {
        return fail(written.error());
    }
    return Verdict::Remembered;
}
