#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How SshConfig logs in.
enum class SshAuthType : std::uint8_t {
    Password = 0,
    KeyFile = 1,
};

// The stored configuration text "keyfile" gives KeyFile, any other text Password.
inline SshAuthType ssh_auth_type_from_text(std::string_view text) {
    return text == "keyfile" ? SshAuthType::KeyFile : SshAuthType::Password;
}

// The connection settings shared by every remote operation.
struct SshConfig {
    std::string host; // an IP address literal; IPv6 in brackets
    std::uint16_t port = 22;
    std::string username;
    SshAuthType auth = SshAuthType::Password;
    std::string password; // plain text in memory only; sealed at rest by the configuration
    std::string key_path; // private key file for KeyFile
    std::string remote_root;
    bool auto_upload = false;
    bool sync_delete = false;
    bool backup_before = false;

    friend bool operator==(const SshConfig&, const SshConfig&) = default;
};
