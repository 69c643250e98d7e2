/*
 * Covers the way from a stored JSON profile to an SSH login: port parsing, defaults for absent
 * fields, the choice between key and password, and unsealing of the stored password. read_profile
 * turns JSON into text fields, and login_of turns such fields into an SshConfig with a numeric
 * port. The password test goes through secret_store for sealing, so it runs on a fixture derived
 * from SecretTest.
 */
#include "app/sync/ssh_profile_fields.h"
#include "platform/secret_store.h"
#include "support/secret_test.h"

#include <gtest/gtest.h>

namespace {

using app::port_from_text;
using app::read_profile;
using nlohmann::json;

TEST(SshProfilePort, AcceptsOnlyAnOptionalPlusAndDigitsUpTo65535) {
    // Rejected text falls back to 22, so a row expecting 22 cannot by itself tell acceptance from
    // rejection; 2222 and 65535 can. 65536 is one past what uint16_t holds, and the row of twenty
    // nines does not fit 64 bits either, so overflow has to be caught while parsing.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"2222", 2222}, {"+22", 22},
        {"0022", 22},   {"65535", 65535},
        {" 22", 22},    {"22 ", 22},
        {"70000", 22},  {"65536", 22},
        {"-1", 22},     {"", 22},
        {"+", 22},      {"2a", 22},
        {"++22", 22},   {"99999999999999999999", 22},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(port_from_text(text), port) << '"' << text << '"';
    }
    EXPECT_EQ(port_from_text("2223"), 2223); // not the default in disguise
}

TEST(SshProfileFields, MissingOrNonTextFieldsTakeTheirDefaults) {
    struct Case {
        json profile;
        const char* label;
        const char* port;
        const char* user;
    };
    const Case cases[] = {
        {{{"name", "prod"}, {"host", "192.0.2.1"}, {"user", "deploy"}, {"port", "2200"}},
         "prod",
         "2200",
         "deploy"},
        {{{"host", "192.0.2.1"}, {"user", "deploy"}}, "deploy@192.0.2.1", "22", "deploy"},
        {{{"host", "192.0.2.1"}}, "root@192.0.2.1", "22", "root"},
        {{{"name", ""}, {"host", "192.0.2.1"}, {"port", 2200}, {"user", 7}},
         "root@192.0.2.1",
         "22",
         "root"},
        {json::array(), "root@", "22", "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.dump());
        const auto fields = read_profile(c.profile);
        EXPECT_EQ(fields.label(), c.label);
        EXPECT_EQ(fields.port, c.port);
        EXPECT_EQ(fields.user, c.user);
    }
}

TEST(SshProfileFields, AKeyPathMakesAKeyLoginAndOnlyThen) {
    // keyPath wins over key_path, but an empty keyPath counts as absent and lets the second
    // spelling through.
    EXPECT_EQ(read_profile({{"keyPath", "/k/a"}, {"key_path", "/k/b"}}).key_path, "/k/a");
    EXPECT_EQ(read_profile({{"keyPath", ""}, {"key_path", "/k/b"}}).key_path, "/k/b");

    // A non-empty key path decides the login type and drops the password "pw" from the result. The
    // port text follows the rules of port_from_text: "+2200" becomes 2200, and "x" below becomes
    // 22.
    const SshConfig with_key = app::login_of("192.0.2.1", "+2200", "u", "pw", "/k/a");
    EXPECT_EQ(with_key.auth, SshAuthType::KeyFile);
    EXPECT_EQ(with_key.key_path, "/k/a");
    EXPECT_EQ(with_key.password, "");
    EXPECT_EQ(with_key.port, 2200);
    const SshConfig with_password = app::login_of("192.0.2.1", "x", "u", "pw", "");
    EXPECT_EQ(with_password.auth, SshAuthType::Password);
    EXPECT_EQ(with_password.password, "pw");
    EXPECT_EQ(with_password.port, 22);
}

class SshProfilePassword : public SecretTest {};

TEST_F(SshProfilePassword, SealedIsUnsealedPlainIsKeptUnreadableIsNeverUsed) {
    const std::string plain = secret("correct horse 电池");
    auto sealed = secret_store::seal(plain);
    // Fatal on failure, because *sealed is dereferenced next and must hold a value.
    ASSERT_TRUE(sealed) << sealed.error().to_string();

    const auto unsealed = read_profile({{"password", *sealed}});
    EXPECT_EQ(unsealed.password, plain);
    EXPECT_FALSE(unsealed.password_unreadable);

    // Text without the sealed prefix is taken as it stands and is not flagged as unreadable.
    const auto legacy = read_profile({{"password", "stored in the clear"}});
    EXPECT_EQ(legacy.password, "stored in the clear");
    EXPECT_FALSE(legacy.password_unreadable);

    // The prefix makes the value count as sealed, but the rest does not unseal. The password must
    // then be empty and the flag set; handing back the stored text would make it pass for a plain
    // password like the one above.
    const std::string damaged =
        std::string(secret_store::sealed_prefix) + "AAAAAAAAAAAAAAAAAAAAAAAA";
    const auto unreadable = read_profile({{"password", damaged}});
    EXPECT_TRUE(unreadable.password_unreadable);
    EXPECT_EQ(unreadable.password, "");
}

} // namespace
