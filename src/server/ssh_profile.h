#pragma once

#include <cstdint>
#include <string>

// One saved SSH connection of the list stored under the app_config key "ssh_profiles".
struct SshProfile {
    std::string name;
    std::string host;
    uint16_t port = 22;
    std::string user;
    std::string password; // plain in memory only; sealed at rest
    std::string key_path;

    friend bool operator==(const SshProfile&, const SshProfile&) = default;
};
