#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

// The servers' host keys, remembered on first contact per host and port, so that a later
// connection to an impostor is refused. Kept in one small file in the folder given
// (the program's config/), rewritten atomically on every change.
class KnownHosts {
public:
    static constexpr const char* file_name = "ssh_known_hosts";

    enum class Verdict {
        Remembered, // first contact: the key is now on record
        Matches,
        Differs,
    };

    explicit KnownHosts(std::filesystem::path folder);

    // Compares the key fingerprint with the one on record for host and port; remembers it
    // when there is none. An unreadable or unwritable file is an error, never a pass.
    Result<Verdict> check(const std::string& host, std::uint16_t port,
                          const std::string& fingerprint);

    std::filesystem::path file_path() const { return folder_ / file_name; }

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
};
