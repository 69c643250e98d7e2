#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One AI chat web site that the article automation drives.
struct AiClientInfo {
    std::string name;
    std::string description;
    std::string url;
    bool logged_in = false;
    std::optional<std::string> login_time; // local "%Y-%m-%d %H:%M:%S"

    friend bool operator==(const AiClientInfo&, const AiClientInfo&) = default;
};

namespace config_manager {
// The built-in list: Doubao, then DeepSeek, neither logged in.
std::vector<AiClientInfo> default_ai_clients();
} // namespace config_manager

// The settings, one app_config row per field under "config." + the field's name. The
// fields are declared, saved and loaded in this order; their initial values are the
// defaults.
struct AppConfig {
    uint8_t image_quality = 80;
    std::string output_format = "webp";
    bool generate_responsive = true;
    bool seo_enhancement = true;
    bool inline_small_images = true;
    uint64_t inline_threshold = 2048;
    bool check_update_on_startup = true;
    std::string analyze_api_url = "https://api.velmora.example/api/analyze";
    std::vector<AiClientInfo> ai_clients = config_manager::default_ai_clients();
    std::string ssh_host;
    uint16_t ssh_port = 22;
    std::string ssh_user;
    std::string ssh_auth_type = "password";
    std::string ssh_password; // sealed at rest
    std::string ssh_key_path;
    std::string sftp_remote_root;
    bool sftp_auto_upload = false;
    bool sftp_sync_delete = false;
    bool sftp_backup_before = true;
    std::string sftp_local_path;
    std::string sftp_remote_path = "/var/www/html";

    // Keys whose stored value could not be read (a failed read, a seal that would not open)
    // when this snapshot was loaded. Their fields hold the defaults; saving the snapshot
    // leaves such a row as stored unless the field was changed.
    std::vector<std::string> unreadable_keys;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};
