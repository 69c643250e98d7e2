/*
 * Tests how settings and the API token are kept in the app_config table of a real SQLite file. The
 * fixture opens a new database for each test and offers small helpers that read and change rows
 * directly, behind the back of the code under test. The tests then go through config_manager,
 * ConfigManager or token_manager and check both the loaded value and the raw row. The common
 * thread is what happens to a value that is missing, malformed, sealed with a foreign key or not
 * writable, and whether the stored row survives it.
 */
#include "platform/secret_store.h"
#include "settings/config_manager.h"
#include "settings/token_manager.h"
#include "storage/repositories.h"
#include "support/log_capture.h"
#include "support/secret_test.h"

#include <functional>
#include <limits>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Each helper below takes its own database guard and releases it on return. The tests call them
// between blocks that hold a guard, not inside one; keep to that when adding tests.
class AppConfigTable : public SecretTest {
protected:
    void SetUp() override {
        auto opened = db::DbManager::open(folder_ / "seo_analysis.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null database_.
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        database_ = *opened;
    }

    // Every row in the order it was first written.
    Rows rows() {
        auto guard = database_->lock();
        SQLite::Statement query(guard.connection(),
                                "SELECT key, value FROM app_config ORDER BY rowid");
        Rows found;
        while (query.executeStep()) {
            found.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
        }
        return found;
    }
    // Gives nullopt for a missing row. A read that fails throws from value() instead, so this
    // can't be used on a row that is meant to be unreadable.
    std::optional<std::string> stored(const std::string& key) {
        auto guard = database_->lock();
        return db::repositories::get_config(guard.connection(), key).value();
    }
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // goes on.
    void store(const std::string& key, const std::string& value) {
        auto guard = database_->lock();
        ASSERT_TRUE(db::repositories::set_config(guard.connection(), key, value).has_value());
    }
    void remove(const std::string& key) {
        auto guard = database_->lock();
        ASSERT_TRUE(db::repositories::delete_config(guard.connection(), key).has_value());
    }
    // For what the repository functions don't offer here, such as a blob value or triggers. One
    // string may hold several statements.
    void execute(const std::string& sql) {
        auto guard = database_->lock();
        guard.connection().exec(sql);
    }

    // Declared before database_ so that it is destroyed after it: the fixture lets go of the
    // database before its folder goes.
    TempDir folder_;
    std::shared_ptr<db::DbManager> database_;
};

// Compared as text, so the key order and the lack of spaces are part of the expectation. The
// adjacent raw literals join into one string.
const std::string built_in_list_json =
    R"([{"name":"豆包","description":"字节跳动旗下AI大模型","url":"https://www.doubao.com/chat/",)"
    R"("logged_in":false,"login_time":null},{"name":"DeepSeek","description":"深度求索大语言模型",)"
    R"("url":"https://chat.deepseek.com/","logged_in":false,"login_time":null}])";

} // namespace

TEST_F(AppConfigTable, FirstStartWritesTheDefaultsOnceInFieldOrder) {
    ASSERT_TRUE(config_manager::init_default_config(*database_).has_value());
    // Compared in the order of rowid, so a field written out of turn fails even if its value is
    // right.
    const Rows expected{
        {"config.image_quality", "80"},
        {"config.output_format", "webp"},
        {"config.generate_responsive", "true"},
        {"config.seo_enhancement", "true"},
        {"config.inline_small_images", "true"},
        {"config.inline_threshold", "2048"},
        {"config.check_update_on_startup", "true"},
        {"config.analyze_api_url", "https://api.velmora.example/api/analyze"},
        {"config.ai_clients", built_in_list_json},
        {"config.ssh_host", ""},
        {"config.ssh_port", "22"},
        {"config.ssh_user", ""},
        {"config.ssh_auth_type", "password"},
        {"config.ssh_password", ""},
        {"config.ssh_key_path", ""},
        {"config.sftp_remote_root", ""},
        {"config.sftp_auto_upload", "false"},
        {"config.sftp_sync_delete", "false"},
        {"config.sftp_backup_before", "true"},
        {"config.sftp_local_path", ""},
        {"config.sftp_remote_path", "/var/www/html"},
    };
    EXPECT_EQ(rows(), expected);
    // Reading the written text back must give the same values as a default-constructed AppConfig,
    // so the two sets of defaults can't drift apart.
    EXPECT_EQ(config_manager::load_config(*database_), AppConfig{});

    store("config.output_format", "png");
    // One row is changed and another deleted, to show that the second call neither resets a value
    // nor fills a gap.
    remove("config.ssh_port");
    ASSERT_TRUE(config_manager::init_default_config(*database_).has_value());
    EXPECT_EQ(stored("config.output_format"), "png") << "the marker exists: nothing is written";
    EXPECT_EQ(stored("config.ssh_port"), std::nullopt);
    const std::string logged = log().text();
    const std::string line = "[INFO] 已写入默认配置到数据库";
    // The first and the last occurrence are the same, so the line is logged at most once; the next
    // check rules out that both are npos.
    EXPECT_EQ(logged.find(line), logged.rfind(line));
    EXPECT_NE(logged.find(line), std::string::npos);
}

TEST_F(AppConfigTable, StoredValuesAreReadInTheirStrictTextForms) {
    // One row text and a predicate for the field it should lead to. The predicate lets fields of
    // different types share one table.
    struct Case {
        std::string key;
        std::optional<std::string> value; // none: no row
        std::function<bool(const AppConfig&)> holds;
    };
    // The inner lambda captures expected by value because it outlives the call that makes it.
    const auto quality = [](int expected) {
        return [expected](const AppConfig& config) { return config.image_quality == expected; };
    };
    const auto port = [](int expected) {
        return [expected](const AppConfig& config) { return config.ssh_port == expected; };
    };
    const auto threshold = [](uint64_t expected) {
        return [expected](const AppConfig& c) { return c.inline_threshold == expected; };
    };
    const auto enhancement = [](bool expected) {
        return [expected](const AppConfig& c) { return c.seo_enhancement == expected; };
    };
    // A number may have a plus sign and leading zeros, but no spaces, minus or hex prefix, and
    // must fit its field. "300" exceeds 255 and gives the default 80, "70000" exceeds 65535 and
    // gives 22, and 18446744073709551616 is one above the 64-bit maximum and gives 2048. Booleans
    // differ: text other than "true" means false, not the default, which only a missing row gives.
    // The authentication type is kept as it stands, leading space included.
    const std::vector<Case> cases{
        {"config.image_quality", "+90", quality(90)},
        {"config.image_quality", "90 ", quality(80)},
        {"config.image_quality", " 90", quality(80)},
        {"config.image_quality", "-5", quality(80)},
        {"config.image_quality", "300", quality(80)},
        {"config.image_quality", "", quality(80)},
        {"config.image_quality", "+", quality(80)},
        {"config.image_quality", "0x10", quality(80)},
        {"config.image_quality", "0", quality(0)},
        {"config.image_quality", "255", quality(255)},
        {"config.image_quality", "007", quality(7)},
        {"config.ssh_port", "2222", port(2222)},
        {"config.ssh_port", "65535", port(65535)},
        {"config.ssh_port", "70000", port(22)},
        {"config.inline_threshold", "18446744073709551615",
         threshold(std::numeric_limits<uint64_t>::max())},
        {"config.inline_threshold", "18446744073709551616", threshold(2048)},
        {"config.inline_threshold", "99999999999999999999999", threshold(2048)},
        {"config.seo_enhancement", "True", enhancement(false)},
        {"config.seo_enhancement", "1", enhancement(false)},
        {"config.seo_enhancement", "yes", enhancement(false)},
        {"config.seo_enhancement", "true ", enhancement(false)},
        {"config.seo_enhancement", "true", enhancement(true)},
        {"config.seo_enhancement", std::nullopt, enhancement(true)},
        {"config.sftp_backup_before", "false",
         [](const AppConfig& c) { return !c.sftp_backup_before; }},
        {"config.ssh_auth_type", " keyfile",
         [](const AppConfig& c) { return c.ssh_auth_type == " keyfile"; }},
    };
    for (const auto& test : cases) {
        if (test.value) {
            store(test.key, *test.value);
        } else {
            remove(test.key);
        }
        const AppConfig loaded = config_manager::load_config(*database_);
        EXPECT_TRUE(test.holds(loaded))
            << test.key << " = \"" << test.value.value_or("(none)") << "\"";
        // Text that can be read but not parsed doesn't count as unreadable; that list is for
        // values such as a seal that won't open.
        EXPECT_TRUE(loaded.unreadable_keys.empty());
        // Leaves the table empty again, so the next case is judged by its own row alone.
        remove(test.key);
    }
}

TEST_F(AppConfigTable, AiClientListIsDecodedStrictlyOrReplacedByTheBuiltInOne) {
    const auto built_in = config_manager::default_ai_clients();
    // What an entry decodes to when logged_in and login_time are left out: false and no time.
    const AiClientInfo sample{"A", "B", "https://a.example/", false, std::nullopt};
    struct Case {
        std::string stored;
        std::vector<AiClientInfo> loaded;
    };
    // An object needs name, description and url, may omit the other two and may carry unknown
    // keys. The array form needs all five values. A duplicate key, a wrong type, trailing text or
    // a top level that isn't an array rejects the whole list, not just the entry. "[]" is a valid
    // empty list, whereas an empty text is not JSON and gives the built-in list.
    const std::vector<Case> cases{
        {"[]", {}},
        {" \n[]\t", {}},
        {R"([{"name":"A","description":"B"}])", built_in},
        {R"([{"name":"A","description":"B","url":"https://a.example/","foo":[1,{"name":2}]}])",
         {sample}},
        {R"([{"name":"A","description":"B","url":"https://a.example/","login_time":null}])",
         {sample}},
        {R"([{"name":"A","description":"B","url":"https://a.example/","logged_in":true,)"
         R"("login_time":"2026-01-02 03:04:05"}])",
         {{"A", "B", "https://a.example/", true, "2026-01-02 03:04:05"}}},
        {R"([["A","B","https://a.example/",false,null]])", {sample}},
        {R"([["A","B","https://a.example/",false]])", built_in},
        {R"([{"name":"A","name":"A","description":"B","url":"https://a.example/"}])", built_in},
        {R"([{"name":"A","description":"B","url":"https://a.example/","logged_in":"true"}])",
         built_in},
        {R"([{"name":"A","description":"B","url":"https://a.example/","logged_in":null}])",
         built_in},
        {R"([{"name":"A","description":"B","url":"https://a.example/"}] x)", built_in},
        {R"({"name":"A","description":"B","url":"https://a.example/"})", built_in},
        {"[5]", built_in},
        {"", built_in},
    };
    for (const auto& test : cases) {
        store("config.ai_clients", test.stored);
        EXPECT_EQ(config_manager::load_config(*database_).ai_clients, test.loaded) << test.stored;
        EXPECT_EQ(stored("config.ai_clients"), test.stored) << "loading leaves the row alone";
    }
    remove("config.ai_clients");
    EXPECT_EQ(config_manager::load_config(*database_).ai_clients, built_in);

    // Both directions are checked against the same fixed text, so an encoder and a decoder that
    // share a mistake would still fail.
    EXPECT_EQ(config_manager::ai_clients_to_json(built_in), built_in_list_json);
    EXPECT_EQ(config_manager::ai_clients_from_json(built_in_list_json).value(), built_in);
}

TEST_F(AppConfigTable, SshPasswordIsSealedAtRestAndAPlainOneIsStillRead) {
    AppConfig config;
    config.ssh_password = secret("s3cret-pässword");
    const ConfigManager manager(folder_.path(), database_);
    ASSERT_TRUE(manager.save(config).has_value());
    EXPECT_TRUE(log().contains("[INFO] 配置已保存到数据库"));

    // Looks at the raw row, since load() would return the same password even if it were stored in
    // plain text.
    const std::string at_rest = stored("config.ssh_password").value();
    EXPECT_TRUE(secret_store::is_sealed(at_rest));
    EXPECT_EQ(at_rest.find(config.ssh_password), std::string::npos);
    EXPECT_EQ(manager.load().ssh_password, config.ssh_password);

    // A value without a seal is taken as the password itself.
    store("config.ssh_password", secret("plain-from-an-older-table"));
    EXPECT_EQ(manager.load().ssh_password, "plain-from-an-older-table");
}

TEST_F(AppConfigTable, AValueThatCannotBeReadIsNeverOverwrittenByItsDefault) {
    // Sealed with a different key file, so it is a well-formed seal that the application's own key
    // can't open.
    const auto foreign = secret_store::seal(secret("someone-elses"), folder_ / "other.key");
    store("config.ssh_password", *foreign);
    store("config.ssh_host", "example.org");
    // A value of the wrong type makes the read itself fail.
    execute("INSERT OR REPLACE INTO app_config (key, value) VALUES ('config.ssh_user', x'00ff')");

    const ConfigManager manager(folder_.path(), database_);
    AppConfig loaded = manager.load();
    EXPECT_EQ(loaded.ssh_password, "") << "a seal that does not open is not a password";
    EXPECT_EQ(loaded.ssh_user, "");
    EXPECT_EQ(loaded.ssh_host, "example.org");
    // In field order, the user before the password, not in the order the rows were stored above.
    // The list is carried inside the loaded config, which is how save() can learn what to spare.
    EXPECT_EQ(loaded.unreadable_keys,
              (std::vector<std::string>{"config.ssh_user", "config.ssh_password"}));
    EXPECT_TRUE(log().contains("[ERROR] 无法解密 config.ssh_password"));

    // A change to another field, so the save has something to write while the two unreadable
    // fields still hold their defaults.
    loaded.ssh_host = "changed.example.org";
    ASSERT_TRUE(manager.save(loaded).has_value());
    EXPECT_EQ(stored("config.ssh_password"), *foreign);
    EXPECT_EQ(stored("config.ssh_host"), "changed.example.org");
    auto guard = database_->lock();
    // The read still fails, which proves that the blob is there: an overwritten row would read as
    // an empty string.
    EXPECT_FALSE(db::repositories::get_config(guard.connection(), "config.ssh_user").has_value());
}

TEST_F(AppConfigTable, AChangedValueReplacesOneThatCouldNotBeRead) {
    store("config.ssh_password", *secret_store::seal(secret("lost-key"), folder_ / "other.key"));
    const ConfigManager manager(folder_.path(), database_);
    AppConfig loaded = manager.load();
    // The key is still listed as unreadable, but the field no longer holds its default. That
    // difference decides that the old row may be replaced.
    loaded.ssh_password = secret("typed-again");
    ASSERT_TRUE(manager.save(loaded).has_value());
    EXPECT_EQ(manager.load().ssh_password, "typed-again");
}

TEST_F(AppConfigTable, SaveStopsAtTheFirstFailedWrite) {
    // Must run before the triggers exist, because it inserts the config.ssh_host row they guard.
    ASSERT_TRUE(config_manager::init_default_config(*database_).has_value());
    // The tenth key refuses every write from here on.
    execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON app_config "
            "WHEN NEW.key = 'config.ssh_host' BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
            "CREATE TRIGGER refuse_update BEFORE UPDATE ON app_config "
            "WHEN NEW.key = 'config.ssh_host' BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    // Two changed fields come before config.ssh_host in writing order and one after it, so the
    // rows show exactly where the save stopped.
    AppConfig changed;
    changed.image_quality = 60;
    changed.analyze_api_url = "https://changed.example/api/analyze";
    changed.ssh_host = "new.example.org";
    changed.ssh_port = 2200;

    const ConfigManager manager(folder_.path(), database_);
    const auto saved = manager.save(changed);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Db);
    EXPECT_FALSE(log().contains("配置已保存到数据库"));
    // The save is not one transaction: rows written before the failure keep their new values,
    // while config.ssh_host and the rows after it keep the old ones.
    EXPECT_EQ(stored("config.image_quality"), "60");
    EXPECT_EQ(stored("config.analyze_api_url"), "https://changed.example/api/analyze");
    EXPECT_EQ(stored("config.ssh_host"), "");
    EXPECT_EQ(stored("config.ssh_port"), "22");
}

TEST_F(AppConfigTable, TokenCopyIsSealedAndAPlainCopyIsStillRead) {
    {
        auto guard = database_->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), secret("copy-令牌")));
    }
    const std::string at_rest = stored("api_token").value();
    EXPECT_TRUE(secret_store::is_sealed(at_rest));
    EXPECT_EQ(at_rest.find("copy-令牌"), std::string::npos);

    // Locks for each call, leaving the database free for the store() and remove() calls in
    // between.
    auto read = [&] {
        auto guard = database_->lock();
        return token_manager::read_api_token(guard.connection());
    };
    EXPECT_EQ(read().value(), "copy-令牌");
    store("api_token", secret("plain-copy"));
    EXPECT_EQ(read().value(), "plain-copy");
    store("api_token", *secret_store::seal(secret("foreign-copy"), folder_ / "other.key"));
    // A copy that can't be opened is an error, while a missing row, checked last, is a success
    // without a value. Callers can tell the two apart.
    ASSERT_FALSE(read().has_value());
    EXPECT_EQ(read().error().kind(), AppError::Kind::Token);
    remove("api_token");
    EXPECT_EQ(read().value(), std::nullopt);
}

TEST_F(AppConfigTable, StartupTakesTheFileFirstElseRestoresItFromTheCopy) {
    const auto token_path = folder_ / "token.dat";
    // Neither source exists yet, so there is no token; this differs from the empty token further
    // down.
    EXPECT_EQ(token_manager::load_startup_token(*database_, token_path), std::nullopt);

    {
        auto guard = database_->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), secret("from-the-copy")));
    }
    EXPECT_EQ(token_manager::load_startup_token(*database_, token_path), "from-the-copy");
    // Reads the file directly to show that the startup call also wrote the token back to it.
    EXPECT_EQ(token_manager::load_token(token_path).value(), "from-the-copy");

    // A broken file is replaced from the copy.
    write_file(token_path, "not json");
    EXPECT_EQ(token_manager::load_startup_token(*database_, token_path), "from-the-copy");
    EXPECT_EQ(token_manager::load_token(token_path).value(), "from-the-copy");

    // A file that decodes gives its token, even an empty one; the copy is not consulted.
    ASSERT_TRUE(token_manager::save_token(token_path, secret("from-the-file")));
    EXPECT_EQ(token_manager::load_startup_token(*database_, token_path), "from-the-file");
    // Unlike "not json" above, this parses; only the field is not base64, as "*" is outside its
    // alphabet. The outcome is an empty token that counts as the file's answer.
    write_file(token_path, R"({"encrypted":"not*base64"})");
    EXPECT_EQ(token_manager::load_startup_token(*database_, token_path), "");
    // The copy still holds "from-the-copy", yet the file is not rewritten from it.
    EXPECT_EQ(read_file(token_path), R"({"encrypted":"not*base64"})");
}

TEST_F(AppConfigTable, StartupLogsAFileItCannotRestoreAndACopyItCannotRead) {
    {
        auto guard = database_->lock();
        ASSERT_TRUE(token_manager::write_api_token(guard.connection(), secret("from-the-copy")));
    }
    // The folder is gone: the copy still serves, and the failed write-back names the file.
    const auto unwritable = folder_ / "gone" / "token.dat";
    // A local capture that hides the fixture's log() for the rest of this test.
    LogCapture log;
    EXPECT_EQ(token_manager::load_startup_token(*database_, unwritable), "from-the-copy");
    EXPECT_TRUE(log.contains("[WARN] Token 文件 " + unwritable.string() +
                             " 未能从数据库副本恢复: IO 错误: "))
        << log.text();

    // No token.dat has been written in this test, so the copy is the only source left. As it can't
    // be opened, the startup must log a warning and go on without a token instead of failing.
    store("api_token", *secret_store::seal(secret("foreign-copy"), folder_ / "other.key"));
    EXPECT_EQ(token_manager::load_startup_token(*database_, folder_ / "token.dat"), std::nullopt);
    EXPECT_TRUE(log.contains("[WARN] 数据库中的 Token 副本无法读取: Token 错误: ")) << log.text();
}
