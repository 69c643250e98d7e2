/*
 * Keeps the service token in a file and in a database row, both sealed through secret_store.
 * Readers test is_sealed first: a sealed value is unsealed, while any other is decoded as XORed
 * base64 in the file or taken as it stands in the database. Loading can also write, since a
 * decoded legacy value is saved back sealed. load_startup_token joins the two places, file first.
 * save_token and write_api_token each update one place, so keeping both in step is up to the
 * caller.
 */
#include "settings/token_manager.h"

#include "core/base64.h"
#include "core/file_bytes.h"
#include "core/logger.h"
#include "core/strict_json.h"
#include "core/text_checks.h"
#include "platform/secret_store.h"
#include "storage/repositories.h"

#include <cstdlib>
#include <fmt/format.h>

template <> struct strict_json::RecordFields<TokenStore> {
    static constexpr std::string_view name = "TokenStore";
    static constexpr auto fields = std::tuple{field("encrypted", &TokenStore::encrypted)};
};

namespace token_manager {
namespace {

auto log() {
    return logger::get("corvane::modules::token_manager");
}

// Accepts bytes 0x20 to 0x7e. A byte of 0x80 or more fails either way: as a negative number where
// char is signed, as too large where it is unsigned. Empty text passes.
bool is_printable_ascii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// XOR undoes itself, so one function both encodes and decodes: 0x41 with key byte 0x20 gives 0x61,
// and 0x61 with 0x20 gives 0x41 again. The key repeats, so with 13 characters byte 13 meets
// key[0]. The key must not be empty, because the index is taken modulo its size.
std::string xor_with_key(std::string_view bytes, std::string_view key) {
    std::string out(bytes);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    }
    return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = file_bytes::read(path);
    if (text && !text_checks::is_valid_utf8(*text)) {
        return fail(AppError::io("stream did not contain valid UTF-8"));
    }
    return text;
}

// The token bytes of a legacy value; the empty text when it does not decode.
std::string decode_legacy(std::string_view value) {
    const auto bytes = base64::decode(value);
    if (!bytes) {
        return {};
    }
    std::string token = xor_with_key(*bytes, legacy_key());
    return text_checks::is_valid_utf8(token) ? token : std::string();
}

} // namespace

std::string legacy_key() {
    const char* configured = std::getenv(legacy_key_variable);
    if (configured == nullptr) {
        return std::string(default_legacy_key);
    }
    const std::string_view key(configured);
    // An override of the wrong length, an empty one included, gives way to the default, so the
    // returned key is never empty and xor_with_key can index into it.
    if (key.size() != legacy_key_length || !is_printable_ascii(key)) {
        log()->warn("环境变量 {} 须为 {} 个 ASCII 字符，已改用默认密钥", legacy_key_variable,
                    legacy_key_length);
        return std::string(default_legacy_key);
    }
    return std::string(key);
}

std::string legacy_encode(std::string_view token, std::string_view key) {
    return base64::encode(xor_with_key(token, key));
}

Result<TokenStore> decode_token_store(std::string_view text) {
    auto store = strict_json::decode<TokenStore>(text);
    if (!store) {
        return fail(AppError::token(fmt::format("Token 读取失败: {}", store.error().message())));
    }
    return store;
}

std::string encode_token_store(const TokenStore& store) {
    return strict_json::write(store);
}

Result<std::optional<std::string>> load_token(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present and goes on to
    // the read instead of passing for no token.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    auto store = decode_token_store(*text);
    if (!store) {
        return fail(store.error());
    }
    if (secret_store::is_sealed(store->encrypted)) {
        auto token = secret_store::unseal(store->encrypted);
        if (!token) {
            return fail(
                AppError::token(fmt::format("Token 读取失败: {}", token.error().message())));
        }
        return text_checks::is_valid_utf8(*token) ? *token : std::string();
    }

    std::string token = decode_legacy(store->encrypted);
    // The legacy form is only obfuscation: keep the token sealed from now on.
    if (!token.empty()) {
        // An empty result is not written back, so a value that did not decode stays in the file. A
        // failed save is logged and the token is still returned.
        if (auto saved = save_token(path, token); !saved) {
            log()->warn("旧格式 Token 重新加密保存失败: {}", saved.error().to_string());
        }
    }
    return token;
}

VoidResult save_token(const std::filesystem::path& path, std::string_view token) {
    // Sealing comes before the file is touched, so a failure here leaves the stored token as it
    // was.
    auto sealed = secret_store::seal(token);
    if (!sealed) {
        return fail(sealed.error());
    }
    if (auto written = file_bytes::replace(path, encode_token_store(TokenStore{*sealed}));
        !written) {
        return written;
    }
    log()->info("Token 已保存");
    return {};
}

VoidResult delete_token(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return {};
    }
    // remove returns false without an error when the file vanished after the test above; that
    // counts as deleted.
    if (!std::filesystem::remove(path, error) && error) {
        return fail(AppError::from_io(path, error));
    }
    log()->info("Token 已删除");
    return {};
}

Result<std::optional<std::string>> read_api_token(db::Connection& connection) {
    auto stored = db::repositories::get_config(connection, std::string(api_token_key));
    if (!stored) {
        return fail(stored.error());
    }
    if (!*stored || !secret_store::is_sealed(**stored)) {
        return stored;
    }
    auto token = secret_store::unseal(**stored);
    if (!token) {
        return fail(AppError::token(fmt::format("Token 读取失败: {}", token.error().message())));
    }
    return std::move(*token);
}

VoidResult write_api_token(db::Connection& connection, std::string_view token) {
    auto sealed = secret_store::seal(token);
    if (!sealed) {
        return fail(sealed.error());
    }
    return db::repositories::set_config(connection, std::string(api_token_key), *sealed);
}

std::optional<std::string> load_startup_token(db::DbManager& database,
                                              const std::filesystem::path& path) {
    auto from_file = load_token(path);
    // Any text from the file wins, even the empty one, so the database is asked only when the file
    // is missing or fails to load.
    if (from_file && *from_file) {
        return *from_file;
    }
    if (!from_file) {
        log()->warn("Token 文件 {} 无法读取，改用数据库中的副本: {}", path.string(),
                    from_file.error().to_string());
    }
    // Taken only once the file has given no token, so the usual start does not wait for the
    // database.
    auto guard = database.lock();
    auto copy = read_api_token(guard.connection());
    if (!copy) {
        log()->warn("数据库中的 Token 副本无法读取: {}", copy.error().to_string());
        return std::nullopt;
    }
    if (!*copy) {
        return std::nullopt;
    }
    // The token still serves this run; the next start tries the file again.
    if (auto saved = save_token(path, **copy); !saved) {
        log()->warn("Token 文件 {} 未能从数据库副本恢复: {}", path.string(),
                    saved.error().to_string());
    }
    return *copy;
}

} // namespace token_manager
