#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>

// The per-user protection of stored secrets: AES-256-GCM under a random key that only this
// user can read. A sealed value is text: a version prefix, then base64 of nonce, ciphertext
// and tag, so that sealed values are told apart from plain and legacy ones.
namespace secret_store {

inline constexpr std::string_view sealed_prefix = "velmora-sealed:v1:";

// $XDG_CONFIG_HOME/velmora/secret.key, or ~/.config/velmora/secret.key.
Result<std::filesystem::path> user_key_path();

// Whether a stored value claims to be sealed (carries the prefix).
bool is_sealed(std::string_view value);

// Seals under the key in key_file, creating that key (mode 0600) when there is none yet.
Result<std::string> seal(std::string_view plain, const std::filesystem::path& key_file);

// Unseals a value from seal(). A missing key, another key or altered data is an error whose
// text never contains the value.
Result<std::string> unseal(std::string_view sealed, const std::filesystem::path& key_file);

// The same under the current user's key.
Result<std::string> seal(std::string_view plain);
Result<std::string> unseal(std::string_view sealed);

} // namespace secret_store
