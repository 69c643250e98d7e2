#pragma once

#include "storage/db_manager.h"
#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The content of token.dat: {"encrypted":"<sealed token>"}.
struct TokenStore {
    std::string encrypted;
};

namespace token_manager {

// Files written by earlier versions hold base64 of the token XORed with a 13-character key.
// That key is this setting; the environment variable overrides the default.
inline constexpr std::string_view default_legacy_key = "velmora-token";
inline constexpr const char* legacy_key_variable = "VELMORA_LEGACY_TOKEN_KEY";
inline constexpr size_t legacy_key_length = 13;
std::string legacy_key();

// The legacy value of a token (kept for tests that make files in the old form).
std::string legacy_encode(std::string_view token, std::string_view key);

Result<TokenStore> decode_token_store(std::string_view text);
std::string encode_token_store(const TokenStore& store);

// The token in the file: none when there is no file; the empty text when its value cannot
// be decoded. A token read in the legacy form is saved again sealed.
Result<std::optional<std::string>> load_token(const std::filesystem::path& path);

// Replaces the file whole with the sealed token.
VoidResult save_token(const std::filesystem::path& path, std::string_view token);

// Removes the file; no file is no error.
VoidResult delete_token(const std::filesystem::path& path);

// The copy of the token in app_config.
inline constexpr std::string_view api_token_key = "api_token";

// The copy, unsealed; a plain value that an older table holds is the token as it is.
Result<std::optional<std::string>> read_api_token(db::Connection& connection);

// Stores the copy sealed.
VoidResult write_api_token(db::Connection& connection, std::string_view token);

// Start-up's token: the file's, else the app_config copy, which is then written back into
// the file (under the lock). Never fails: an unreadable file or copy and a failed write-back
// are logged with their path and reason.
std::optional<std::string> load_startup_token(db::DbManager& database,
                                              const std::filesystem::path& path);

} // namespace token_manager
