/*
 * Reads a saved SSH profile from JSON into text fields and turns such fields into a login
 * configuration. The port stays text until the login is built or compared, and both go through the
 * same parser, so they agree on what an odd port means.
 */
#include "app/sync/ssh_profile_fields.h"

#include "platform/secret_store.h"

#include <limits>

#include <fmt/format.h>

namespace app {
namespace {

// Leaves the field as it was if the key is missing or its value is not a string; a port written as
// a bare JSON number therefore counts as missing.
void read_text(const nlohmann::json& profile, const char* key, std::string& field) {
    if (!profile.is_object()) {
        return;
    }
    const auto found = profile.find(key);
    if (found != profile.end() && found->is_string()) {
        field = found->get<std::string>();
    }
}

} // namespace

std::string ProfileFields::label() const {
    return name.empty() ? fmt::format("{}@{}", user, host) : name;
}

ProfileFields read_profile(const nlohmann::json& profile) {
    ProfileFields fields;
    read_text(profile, "name", fields.name);
    read_text(profile, "host", fields.host);
    read_text(profile, "port", fields.port);
    read_text(profile, "user", fields.user);
    read_text(profile, "password", fields.password);
    read_text(profile, "keyPath", fields.key_path);
    // Both spellings of the key are accepted; "keyPath" wins unless it is missing or empty.
    if (fields.key_path.empty()) {
        read_text(profile, "key_path", fields.key_path);
    }
    // A password that is not sealed is taken as it stands. If unsealing fails, the field is
    // emptied and the flag set, so the sealed text is never used as a password.
    if (secret_store::is_sealed(fields.password)) {
        auto plain = secret_store::unseal(fields.password);
        fields.password_unreadable = !plain;
        fields.password = plain ? std::move(*plain) : std::string();
    }
    return fields;
}

// "+2222" gives 2222; "", "+", "22a", "-1" and "70000" all give 22. "0" is accepted as 0.
std::uint16_t port_from_text(std::string_view text) {
    constexpr std::uint16_t fallback = 22;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return fallback;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return fallback;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value never passes 655359 and a long run of digits
        // cannot overflow.
        if (value > std::numeric_limits<std::uint16_t>::max()) {
            return fallback;
        }
    }
    return static_cast<std::uint16_t>(value);
}

SshConfig login_of(const std::string& host, std::string_view port, const std::string& user,
                   const std::string& password, const std::string& key_path) {
    SshConfig config;
    config.host = host;
    config.port = port_from_text(port);
    config.username = user;
    // The key path alone picks the login method. With a key, the password is not copied into the
    // configuration.
    if (key_path.empty()) {
        config.auth = SshAuthType::Password;
        config.password = password;
    } else {
        config.auth = SshAuthType::KeyFile;
        config.key_path = key_path;
    }
    return config;
}

// Compares parsed ports, so an empty port text matches 22. The login method plays no part.
bool targets_profile(const SshConfig& config, const ProfileFields& profile) {
    return config.host == profile.host && config.port == port_from_text(profile.port) &&
           config.username == profile.user;
}

} // namespace app
