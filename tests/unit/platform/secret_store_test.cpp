/*
 * Checks how short texts are sealed under a key file and opened again. The key file is the shared
 * state: the first seal creates it along with its folder, later seals and unseals read it, and
 * unseal never creates one. The tests cover the round trip, the refusal of wrong keys and damaged
 * values, a damaged key file, several first uses at once and the default key location. Everything
 * runs in temporary folders, so the user's own key is not touched.
 */
#include "platform/secret_store.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zero-initialised struct gives 0, which matches none of the expected modes.
mode_t permission_bits(const std::filesystem::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

} // namespace

TEST(SecretStore, SealsUnderAKeyCreatedOnFirstUseWithOwnerOnlyAccess) {
    TempDir home;
    const auto key_file = home / "velmora" / "secret.key";
    // Includes the empty text, multi-byte characters and a two-byte text starting with zero; the
    // explicit length keeps that zero from ending the string.
    const std::vector<std::string> samples{"", "x", "p@ss wörd 密码", {"\0\n", 2}};
    for (const auto& plain : samples) {
        // The first pass finds neither folder nor key and creates both; the other passes reuse
        // that key.
        const auto sealed = secret_store::seal(plain, key_file);
        ASSERT_TRUE(sealed.has_value()) << sealed.error().to_string();
        EXPECT_TRUE(secret_store::is_sealed(*sealed));
        // Short texts can turn up inside the encoded form by chance; longer ones must not.
        if (plain.size() >= 4) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        const auto opened = secret_store::unseal(*sealed, key_file);
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        EXPECT_EQ(*opened, plain);
    }
    // Still 32 bytes after four seals, so later uses neither extend nor rewrite the key in another
    // size.
    EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
    EXPECT_EQ(permission_bits(key_file), 0600u);
    EXPECT_EQ(permission_bits(key_file.parent_path()), 0700u);
    // A fresh nonce per seal: the same text never seals to the same value.
    EXPECT_NE(*secret_store::seal("same", key_file), *secret_store::seal("same", key_file));
}

TEST(SecretStore, RefusesAnotherKeyAlteredDataAndAMissingKeyWithoutEchoingTheValue) {
    TempDir home;
    const auto key_file = home / "one.key";
    const auto sealed = *secret_store::seal("hunter2", key_file);
    // Sealing creates two.key, so the "another key" case below meets a valid but different key and
    // not a missing one.
    ASSERT_TRUE(secret_store::seal("other", home / "two.key").has_value());

    std::string altered = sealed;
    // Base64 padding takes at most the last two characters, so the third from the end belongs to
    // the data. Choosing B when it is already A makes sure the text really changes.
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    struct Case {
        std::string value;
        std::filesystem::path key_file;
        const char* why;
    };
    for (const Case& bad : {
             Case{sealed, home / "two.key", "another key"},
             Case{altered, key_file, "altered ciphertext"},
             Case{sealed.substr(0, sealed.size() - 8), key_file, "cut short"},
             Case{std::string(secret_store::sealed_prefix) + "not base64!", key_file, "junk"},
             Case{sealed, home / "missing.key", "no key at all"},
             Case{"hunter2", key_file, "a plain value"},
         }) {
        const auto opened = secret_store::unseal(bad.value, bad.key_file);
        ASSERT_FALSE(opened.has_value()) << bad.why;
        // In the last case the input is itself the plain text, so an error message that quoted the
        // refused value would give it away.
        EXPECT_EQ(opened.error().to_string().find("hunter2"), std::string::npos) << bad.why;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "missing.key")) << "unseal must not make keys";
}

TEST(SecretStore, ADamagedKeyFileIsAnErrorAndIsLeftAlone) {
    TempDir home;
    const auto key_file = home / "secret.key";
    // Five bytes instead of 32. Putting a new key in its place would leave anything sealed under
    // the old one impossible to open, so seal must fail and keep the file.
    write_file(key_file, "short");
    EXPECT_FALSE(secret_store::seal("x", key_file).has_value());
    EXPECT_EQ(read_file(key_file), "short");
}

TEST(SecretStore, FirstUsesAtTheSameTimeAgreeOnOneKey) {
    TempDir home;
    const auto key_file = home / "velmora" / "secret.key";
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back([&, i] { sealed[i] = secret_store::seal("same", key_file).value(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& value : sealed) {
        // If two threads had each kept a key of their own, the values sealed under the one that
        // lost would fail to open here. An error turns into "failed", which differs from the
        // expected text.
        EXPECT_EQ(secret_store::unseal(value, key_file).value_or("failed"), "same");
    }
    // One entry means the key alone: nothing used while creating it, such as a temporary file,
    // stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SecretStore, UserKeyLivesInTheConfigFolder) {
    TempDir home;
    {
        // Limited to the inner block, so this absolute path is no longer in force when the
        // fallback is checked.
        ScopedEnvironment config_home("XDG_CONFIG_HOME", home.path().string());
        EXPECT_EQ(secret_store::user_key_path().value(), home / "velmora" / "secret.key");
    }
    // The XDG rules accept absolute paths only, so a relative value counts as unset and the lookup
    // goes on to .config under HOME.
    ScopedEnvironment relative_is_ignored("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnvironment user_home("HOME", home.path().string());
    EXPECT_EQ(secret_store::user_key_path().value(), home / ".config" / "velmora" / "secret.key");
}
