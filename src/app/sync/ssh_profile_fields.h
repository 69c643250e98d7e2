#pragma once

#include "server/ssh_config.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

// One saved SSH profile as the compare-and-upload window shows it. Each field is read by its
// key; a missing key or a value that is not a JSON string takes the default.
struct ProfileFields {
    std::string name;
    std::string host;
    std::string port = "22";
    std::string user = "root";
    std::string password; // plain; empty when the stored one cannot be unsealed
    std::string key_path; // "keyPath", else "key_path"
    bool password_unreadable = false;

    // The name, or "user@host" when the name is empty.
    std::string label() const;
};

// Reads a stored profile; a sealed password is unsealed under the user's key, a plain one is
// taken as it is.
ProfileFields read_profile(const nlohmann::json& profile);

// A port typed as text: an optional "+" and decimal digits up to 65535; anything else
// (empty, spaces, a sign "-", a larger number) is 22.
std::uint16_t port_from_text(std::string_view text);

// The address and login of a connect to these fields; a non-empty key path logs in with
// that key file, otherwise the password is used.
SshConfig login_of(const std::string& host, std::string_view port, const std::string& user,
                   const std::string& password, const std::string& key_path);

// Whether the settings reach the server and account of the profile.
bool targets_profile(const SshConfig& config, const ProfileFields& profile);

} // namespace app
