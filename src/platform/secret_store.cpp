/*
 * Encrypts texts under a random key kept in a per-user file, and decrypts them again. Sealing
 * loads the key, creating it on first use, and joins the version prefix to base64 of nonce,
 * ciphertext and tag; unsealing takes that apart and returns the text once the tag has matched.
 * Unsealing never creates a key, since a new one could not open an old value. Nothing is cached
 * between calls: the key is read from disk each time and wiped on return.
 */
#include "platform/secret_store.h"

#include "core/base64.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace secret_store {
namespace {

// AES-256 takes a 32-byte key, and 12 bytes is OpenSSL's default nonce length for GCM, so no call
// has to set it. Stored values depend on the nonce and tag sizes: changing either moves the
// offsets at which unseal() cuts them.
constexpr size_t key_size = 32;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;

// The key bytes, wiped when they go out of scope.
struct Key {
    std::array<unsigned char, key_size> bytes{};
    Key() = default;
    // A copy would leave the key in a second place, so functions fill the caller's Key by
    // reference instead.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // A plain memset on memory about to go out of scope may be optimised away; OPENSSL_cleanse is
    // not.
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The error number is an argument so that callers can pass a saved errno, or a code such as EIO
// where no system call set one.
AppError key_file_error(std::string_view what, const std::filesystem::path& key_file, int error) {
    return AppError::io(fmt::format("{}密钥文件 {} 失败: {} (os error {})", what, key_file.string(),
                                    std::generic_category().message(error), error));
}

AppError unseal_error() {
    return AppError::general("无法解密已保存的机密数据（密钥不符或数据已损坏）");
}

// Closes its descriptor on every return path. A negative value is accepted and left alone, so the
// result of open() can be wrapped first and tested afterwards. Copying is off because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Reads exactly the key's bytes; a file of any other size is refused, never repaired.
// Returns false (errno set) when the file cannot be opened.
Result<bool> read_key(const std::filesystem::path& key_file, Key& key) {
    FileDescriptor file(open(key_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // Only ENOENT means "no key yet" and lets load_or_create_key() make one. Any other
        // failure, such as EACCES, is an error, because the file may hold a key that stored values
        // depend on.
        if (errno == ENOENT) {
            return false;
        }
        return fail(key_file_error("读取", key_file, errno));
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        return fail(key_file_error("读取", key_file, errno));
    }
    // Checked on the open descriptor, so the answer concerns the same file that is read below,
    // even if the name changes meanwhile.
    if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(key_size)) {
        return fail(AppError::io(fmt::format("密钥文件 {} 已损坏", key_file.string())));
    }
    size_t filled = 0;
    // One read may deliver fewer bytes than asked, say 20 and then 12, so the loop runs until all
    // 32 are in. A count of 0 means the file ended early; errno is not set then, hence EIO.
    while (filled < key_size) {
        const ssize_t count = read(file.get(), key.bytes.data() + filled, key_size - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fail(key_file_error("读取", key_file, count < 0 ? errno : EIO));
        }
        filled += static_cast<size_t>(count);
    }
    return true;
}

VoidResult write_all(int descriptor, const unsigned char* data, size_t size,
                     const std::filesystem::path& key_file) {
    size_t written = 0;
    while (written < size) {
        const ssize_t count = write(descriptor, data + written, size - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fail(key_file_error("写入", key_file, count < 0 ? errno : EIO));
        }
        written += static_cast<size_t>(count);
    }
    return {};
}

// Writes a new random key beside the final name and links it into place, so that a reader
// never sees a half-written key and two first uses at once agree on one key.
VoidResult create_key(const std::filesystem::path& key_file) {
    const auto folder = key_file.parent_path();
    std::error_code error;
    // The result is not tested here: if the parents are still missing, the mkdir below fails and
    // reports it. The last folder is left to mkdir so that it gets mode 0700.
    if (!folder.parent_path().empty()) {
        std::filesystem::create_directories(folder.parent_path(), error);
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(key_file_error("创建", key_file, errno));
    }

    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
        return fail(AppError::general("无法生成随机密钥"));
    }
    std::array<unsigned char, 8> suffix{};
    RAND_bytes(suffix.data(), static_cast<int>(suffix.size()));
    std::string suffix_text;
    for (unsigned char byte : suffix) {
        suffix_text += fmt::format("{:02x}", byte);
    }
    const auto temporary = folder / (key_file.filename().string() + "." + suffix_text + ".tmp");

    {
        // The temporary file sits in the key's own folder because link() cannot cross file
        // systems. Mode 0600 holds from the moment of creation, and O_EXCL turns a name clash into
        // an error.
        FileDescriptor file(
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.get() < 0) {
            return fail(key_file_error("创建", key_file, errno));
        }
        auto written = write_all(file.get(), fresh.bytes.data(), fresh.bytes.size(), key_file);
        // Synced before the final name exists, so that name is not given to data that is still
        // only in memory.
        if (written && fsync(file.get()) != 0) {
            written = fail(key_file_error("写入", key_file, errno));
        }
        if (!written) {
            unlink(temporary.c_str());
            return written;
        }
    }
    // link() fails with EEXIST when the name is taken, where a rename would replace the key and
    // strand values already sealed under it. Losing that race counts as success, since the caller
    // then reads the winner's key.
    const int linked = link(temporary.c_str(), key_file.c_str());
    // Saved at once, because unlink() may overwrite errno.
    const int link_error = errno;
    unlink(temporary.c_str());
    if (linked != 0 && link_error != EEXIST) {
        return fail(key_file_error("创建", key_file, link_error));
    }
    return {};
}

VoidResult load_or_create_key(const std::filesystem::path& key_file, Key& key) {
    auto found = read_key(key_file, key);
    if (!found) {
        return fail(found.error());
    }
    if (*found) {
        return {};
    }
    if (auto created = create_key(key_file); !created) {
        return created;
    }
    // Read back from disk rather than handed over by create_key(), whose own key may have lost to
    // another process's.
    found = read_key(key_file, key);
    if (!found) {
        return fail(found.error());
    }
    if (!*found) {
        return fail(key_file_error("读取", key_file, ENOENT));
    }
    return {};
}

// The home folder of the account, for sessions started without HOME.
std::filesystem::path account_home() {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    // A missing account gives 0 with a null result, so both are tested. The home string lives in
    // the local buffer; the returned path is a copy of it. An empty path means no usable home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

// An empty variable counts as unset, because its first character is not '/'. Only the path is
// worked out; nothing on disk is created or checked.
Result<std::filesystem::path> user_key_path() {
    std::filesystem::path config_home;
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config_home = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        config_home = std::filesystem::path(home) / ".config";
    } else if (auto home_of_user = account_home(); !home_of_user.empty()) {
        config_home = home_of_user / ".config";
    } else {
        return fail(AppError::config("无法确定用户配置目录"));
    }
    return config_home / "velmora" / "secret.key";
}

bool is_sealed(std::string_view value) {
    return value.starts_with(sealed_prefix);
}

Result<std::string> seal(std::string_view plain, const std::filesystem::path& key_file) {
    Key key;
    if (auto loaded = load_or_create_key(key_file, key); !loaded) {
        return fail(loaded.error());
    }
    // GCM keeps the text's length, so 5 bytes of plain text give 12 + 5 + 16 = 33 raw bytes, with
    // the ciphertext at offset 12 and the tag at 17.
    std::string sealed(nonce_size + plain.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // Each call needs a fresh nonce: repeating one under the same key breaks GCM's protection.
    if (RAND_bytes(out, static_cast<int>(nonce_size)) != 1) {
        return fail(AppError::general("无法生成随机数"));
    }

    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The prefix is authenticated too, so a value cannot be moved to another format version.
    const bool sealed_ok =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(sealed_prefix),
                          static_cast<int>(sealed_prefix.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), out + nonce_size, &length, bytes_of(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), out + nonce_size + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            out + nonce_size + plain.size()) == 1;
    if (!sealed_ok) {
        return fail(AppError::general("加密机密数据失败"));
    }
    std::string text(sealed_prefix);
    text += base64::encode(sealed);
    return text;
}

Result<std::string> unseal(std::string_view sealed, const std::filesystem::path& key_file) {
    if (!is_sealed(sealed)) {
        return fail(unseal_error());
    }
    const auto raw = base64::decode(sealed.substr(sealed_prefix.size()));
    // The smallest valid value is 28 bytes, an empty text. This test also keeps the subtraction
    // for cipher_size from wrapping.
    if (!raw || raw->size() < nonce_size + tag_size) {
        return fail(unseal_error());
    }
    Key key;
    auto found = read_key(key_file, key);
    if (!found) {
        return fail(found.error());
    }
    if (!*found) {
        return fail(unseal_error());
    }

    const auto* in = bytes_of(*raw);
    const size_t cipher_size = raw->size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::array<unsigned char, tag_size> tag{};
    std::copy_n(in + nonce_size + cipher_size, tag_size, tag.begin());

    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The prefix goes in first with a null output, as in seal(), or the tags would differ. The
    // final call compares the tag; until it succeeds, the bytes in plain are unverified, so a
    // failure wipes them.
    const bool opened =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(sealed_prefix),
                          static_cast<int>(sealed_prefix.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), out, &length, in + nonce_size,
                          static_cast<int>(cipher_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(unseal_error());
    }
    return plain;
}

Result<std::string> seal(std::string_view plain) {
    auto key_file = user_key_path();
    if (!key_file) {
        return fail(key_file.error());
    }
    return seal(plain, *key_file);
}

Result<std::string> unseal(std::string_view sealed) {
    auto key_file = user_key_path();
    if (!key_file) {
        return fail(key_file.error());
    }
    return unseal(sealed, *key_file);
}

} // namespace secret_store
