/*
 * Exercises the life of a stored token: saving seals it into a small JSON file, loading opens it
 * again, and an older keyed encoding is read and replaced by a sealed one. Tests save a token or
 * plant a file, load it through token_manager, then look at the result, the file and the log.
 * Three outcomes are kept apart: a missing file gives no value, an undecodable older value the
 * empty token, and a damaged store or foreign seal an error.
 */
#include "settings/token_manager.h"
#include "platform/secret_store.h"
#include "support/secret_test.h"

#include <re2/re2.h>

namespace {

class TokenFile : public SecretTest {
protected:
    std::filesystem::path token_path() const { return folder_ / "token.dat"; }
    // Stores the value as it is given, without sealing it, so a test can plant an older encoding
    // or a seal made with another key.
    void write_store(const std::string& encrypted) {
        write_file(token_path(), token_manager::encode_token_store({encrypted}));
    }

    TempDir folder_;
};

} // namespace

TEST_F(TokenFile, SavedTokensAreSealedAndLoadBackUnchanged) {
    // One character cannot be searched for in a file or a log; the others are.
    for (const auto& token :
         {std::string("x"), secret("令牌-tøken ✓ 🚀 with spaces"), secret(std::string(500, 'k'))}) {
        ASSERT_TRUE(token_manager::save_token(token_path(), token).has_value());
        const std::string file = read_file(token_path());
        EXPECT_TRUE(RE2::FullMatch(file, R"(\{"encrypted":"velmora-sealed:v1:[A-Za-z0-9+/]+=*"\})"))
            << file;
        if (token.size() > 1) {
            EXPECT_EQ(file.find(token), std::string::npos);
        }
        EXPECT_EQ(token_manager::load_token(token_path()).value(), token);
    }
    EXPECT_TRUE(log().contains("[INFO] Token 已保存"));
}

TEST_F(TokenFile, LegacyFileIsReadAndSealedAgain) {
    // Longer than the key, so byte 13 uses the key's first byte again.
    const std::string token = secret("abcdefghijklmnop-令牌");
    write_store(token_manager::legacy_encode(token, token_manager::default_legacy_key));

    EXPECT_EQ(token_manager::load_token(token_path()).value(), token);
    // The first load changed the file as well as returning the token. The second load below
    // therefore takes the sealed path, not the legacy one.
    const auto rewritten = token_manager::decode_token_store(read_file(token_path()));
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_TRUE(secret_store::is_sealed(rewritten->encrypted));
    EXPECT_EQ(token_manager::load_token(token_path()).value(), token);
}

TEST_F(TokenFile, LegacyKeyIsASettingTheEnvironmentOverrides) {
    const std::string token = secret("override-me-please");
    {
        // The override has 13 characters, the same length as the key it replaces. The later value
        // has 9, so it is refused and the default key is used.
        ScopedEnvironment key(token_manager::legacy_key_variable, "0123456789abc");
        write_store(token_manager::legacy_encode(token, "0123456789abc"));
        EXPECT_EQ(token_manager::load_token(token_path()).value(), token);
    }
    ScopedEnvironment wrong_length(token_manager::legacy_key_variable, "too-short");
    EXPECT_EQ(token_manager::legacy_key(), token_manager::default_legacy_key);
    EXPECT_TRUE(log().contains("[WARN] 环境变量 VELMORA_LEGACY_TOKEN_KEY"));
    EXPECT_FALSE(log().contains("too-short"));
}

TEST_F(TokenFile, UndecodableLegacyValuesGiveTheEmptyTokenAndStayUntouched) {
    // Four bytes encode as 3 + 1, which gives eight characters ending in two padding signs. The
    // assertion makes sure the cut below removes padding and no data.
    const std::string valid = token_manager::legacy_encode("abcd", token_manager::legacy_key());
    ASSERT_TRUE(valid.ends_with("=="));
    const std::vector<std::string> undecodable{
        valid.substr(0, valid.size() - 2), // padding missing
        "YWJj*GQ=",                        // outside the alphabet
        token_manager::legacy_encode("\xff\xfe", token_manager::legacy_key()), // not UTF-8
    };
    for (const auto& value : undecodable) {
        write_store(value);
        const std::string before = read_file(token_path());
        EXPECT_EQ(token_manager::load_token(token_path()).value(), "") << value;
        // A legacy value that decodes is sealed again on load; one that does not must stay, or the
        // stored bytes would be lost.
        EXPECT_EQ(read_file(token_path()), before) << value;
    }
}

TEST_F(TokenFile, TokenStoreIsDecodedStrictly) {
    const std::string sealed = *secret_store::seal(secret("strict-token"));
    for (const auto& accepted : {
             R"({"encrypted":")" + sealed + R"(","note":1})",
             " [\"" + sealed + "\"] \n",
         }) {
        write_file(token_path(), accepted);
        EXPECT_EQ(token_manager::load_token(token_path()).value(), "strict-token") << accepted;
    }
    // An empty file is refused like broken JSON, while an absent file is not an error. A repeated
    // key, a second array element and text after the object are refused too.
    for (const std::string refused : {
             "",
             "null",
             "{}",
             R"({"encrypted":1})",
             R"({"encrypted":null})",
             R"({"encrypted":"a","encrypted":"b"})",
             "[]",
             R"(["a","b"])",
             R"({"encrypted":"a"} x)",
             "\"a\"",
         }) {
        write_file(token_path(), refused);
        const auto loaded = token_manager::load_token(token_path());
        ASSERT_FALSE(loaded.has_value()) << refused;
        EXPECT_EQ(loaded.error().kind(), AppError::Kind::Token) << refused;
        EXPECT_TRUE(loaded.error().message().starts_with("Token 读取失败: ")) << refused;
    }
}

TEST_F(TokenFile, UnreadableFilesAndForeignSealsAreErrors) {
    // A directory under the file's name exists but cannot be read as a file, which must not be
    // taken for an absent token.
    std::filesystem::create_directory(token_path());
    EXPECT_EQ(token_manager::load_token(token_path()).error().kind(), AppError::Kind::Io);
    std::filesystem::remove(token_path());

    // The byte 0xff cannot occur in UTF-8, and such a file counts as unreadable (Io), not as a
    // malformed store (Token).
    write_file(token_path(), "{\"encrypted\":\"\xff\"}");
    EXPECT_EQ(token_manager::load_token(token_path()).error().kind(), AppError::Kind::Io);

    // Sealed under someone else's key: an error, never the sealed text taken as the token.
    write_store(*secret_store::seal(secret("foreign"), folder_ / "other.key"));
    EXPECT_EQ(token_manager::load_token(token_path()).error().kind(), AppError::Kind::Token);

    std::filesystem::remove(token_path());
    EXPECT_EQ(token_manager::load_token(token_path()).value(), std::nullopt);
}

TEST_F(TokenFile, SaveAndDeleteReportTheirOutcome) {
    // Deleting an absent file succeeds without the log line. This has to run before the real
    // deletion below, which writes that line into the same log.
    EXPECT_TRUE(token_manager::delete_token(token_path()).has_value());
    EXPECT_FALSE(log().contains("Token 已删除"));

    ASSERT_TRUE(token_manager::save_token(token_path(), secret("to-delete")).has_value());
    EXPECT_TRUE(token_manager::delete_token(token_path()).has_value());
    EXPECT_FALSE(std::filesystem::exists(token_path()));
    EXPECT_TRUE(log().contains("[INFO] Token 已删除"));

    const auto unwritable = folder_ / "missing-folder" / "token.dat";
    const auto saved = token_manager::save_token(unwritable, secret("nowhere"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
}
