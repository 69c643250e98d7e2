/*
 * Checks how SSH profiles are saved and loaded, with the focus on their passwords. The operations
 * are called through OpsFixture, and the ssh_profiles row is read straight from the database,
 * because the replies leave the passwords out and just the row shows what is at rest. Profiles are
 * tied to their stored passwords by an id, which is given out on saving or, for rows without one,
 * on the first load.
 */
#include "platform/secret_store.h"
#include "storage/repositories.h"
#include "support/ops_fixture.h"
#include "support/secret_test.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

class OpsProfiles : public SecretTest {
protected:
    OpsFixture ops;

    // Reads the raw row. There are two layers: the read itself must succeed, and the row may still
    // be missing, which gives nullopt. The guard is released on return, so an operation called
    // afterwards can take the database lock.
    std::optional<std::string> row() {
        auto guard = ops.handles.db->lock();
        auto value = db::repositories::get_config(guard.connection(), "ssh_profiles");
        EXPECT_TRUE(value.has_value());
        return value ? *value : std::nullopt;
    }
    void store_row(const std::string& text) {
        auto guard = ops.handles.db->lock();
        ASSERT_TRUE(db::repositories::set_config(guard.connection(), "ssh_profiles", text));
    }
    // A missing row is parsed as "null" and gives a null json instead of an exception.
    json stored() { return json::parse(row().value_or("null")); }

    // A profile as the page sends a new one: without an id and with the port as text.
    static json profile(std::string name, std::string password) {
        return {{"name", std::move(name)},
                {"host", "192.0.2.10"},
                {"port", "22"},
                {"user", "root"},
                {"password", std::move(password)},
                {"keyPath", ""}};
    }
};

TEST_F(OpsProfiles, NothingStoredGivesAnEmptyList) {
    EXPECT_EQ(ops.text("ops_ssh_load_profiles"), R"({"profiles":[]})");
    // Valid JSON of the wrong kind is treated like an empty row, not as an error.
    store_row(R"({"name":"an object, not a list"})");
    EXPECT_EQ(ops.text("ops_ssh_load_profiles"), R"({"profiles":[]})");
}

// Saves two passwords and one empty one, then looks from both sides: the replies tell just whether
// there is a password, and the row holds it sealed.
TEST_F(OpsProfiles, PasswordsAreSealedAtRestAndNeverGivenBack) {
    const std::string first = secret("first-Pa55word");
    const std::string second = secret("second-Pa55word");
    const json saved =
        ops.json("ops_ssh_save_profiles",
                 json::array({profile("web", first), profile("db", second), profile("new", "")}));
    EXPECT_EQ(saved["success"], true);
    const json loaded = ops.json("ops_ssh_load_profiles");
    // Saving already returns the list with its ids, the same as a later load, so the page can go
    // on without loading again.
    EXPECT_EQ(loaded["profiles"], saved["profiles"]);

    const json& profiles = loaded["profiles"];
    ASSERT_EQ(profiles.size(), 3u);
    std::set<std::string> ids;
    for (const json& element : profiles) {
        EXPECT_FALSE(element.contains("password"));
        ids.insert(element.at("id").get<std::string>());
    }
    // A set drops duplicates, so three entries mean three different ids.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(profiles[0]["name"], "web");
    EXPECT_EQ(profiles[0]["has_password"], true);
    EXPECT_EQ(profiles[2]["has_password"], false);

    const std::string text = row().value();
    // Searches the whole text of the row, so a password left in some other field would be found
    // too.
    EXPECT_EQ(text.find(first), std::string::npos);
    EXPECT_EQ(text.find(second), std::string::npos);
    const json rows = stored();
    EXPECT_TRUE(secret_store::is_sealed(rows[0]["password"].get<std::string>()));
    EXPECT_EQ(secret_store::unseal(rows[1]["password"].get<std::string>()), second);
    // An empty password is stored as it is and not sealed. A sealed empty text would look like a
    // password that is there.
    EXPECT_EQ(rows[2]["password"], "");
}

// The stored password is found by id and not by position. After the swap, row 0 must hold
// "keep-me-2" and row 1 "keep-me-1"; matching by position would give each profile the other's
// password.
TEST_F(OpsProfiles, AnEmptyPasswordKeepsTheStoredOneThroughReorderAndDelete) {
    const std::string first = secret("keep-me-1");
    const std::string second = secret("keep-me-2");
    json profiles = ops.json("ops_ssh_save_profiles",
                             json::array({profile("a", first), profile("b", second),
                                          profile("c", secret("dropped-3"))}))["profiles"];
    // The page sends back what it loaded: no passwords; "c" deleted, "a" and "b" swapped.
    json sent = json::array({profiles[1], profiles[0]});
    // One profile sends an empty password and the other has no such key at all. Both have to keep
    // what is stored.
    sent[0]["password"] = "";
    const json reply = ops.json("ops_ssh_save_profiles", sent);
    EXPECT_EQ(reply["profiles"][0]["id"], profiles[1]["id"]);
    EXPECT_EQ(reply["profiles"][1]["id"], profiles[0]["id"]);

    const json rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(secret_store::unseal(rows[0]["password"].get<std::string>()), second);
    EXPECT_EQ(secret_store::unseal(rows[1]["password"].get<std::string>()), first);
    // The flag is worked out for the page and must not be written back, although the page sent it
    // along.
    EXPECT_FALSE(rows[0].contains("has_password"));
}

TEST_F(OpsProfiles, AnOlderRowGetsIdsAndItsPlainPasswordSealed) {
    const std::string legacy = secret("plain-legacy-pw");
    // Writes the row directly, past the save operation, to get one without ids and with the
    // password in plain text.
    store_row(json::array({profile("old", legacy), profile("older", "")}).dump());
    const json first = ops.json("ops_ssh_load_profiles")["profiles"];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["has_password"], true);
    EXPECT_EQ(first[1]["has_password"], false);
    // The ids were written back, so they stay the same from now on.
    EXPECT_EQ(ops.json("ops_ssh_load_profiles")["profiles"], first);
    const json rows = stored();
    EXPECT_EQ(rows[0]["id"], first[0]["id"]);
    // Loading alone has rewritten the row; no save was needed for it.
    EXPECT_EQ(secret_store::unseal(rows[0]["password"].get<std::string>()), legacy);
}

TEST_F(OpsProfiles, OnlyAListOfObjectsWithWholePortsIsSaved) {
    ops.text("ops_ssh_save_profiles", json::array({profile("kept", "")}));
    // Kept as raw text, so that even a rewrite with the same content but other formatting or ids
    // would show up below.
    const auto before = row();
    json bad_port = profile("bad", "");
    bad_port["port"] = "70000";
    // An object around the list, a text, a list of numbers, null, and a profile whose port 70000
    // is above 65535. None of them may touch the row.
    for (const json& args : {json::object({{"profiles", json::array()}}), json("text"),
                             json::array({1}), json(), json::array({bad_port})}) {
        EXPECT_FALSE(ops.error("ops_ssh_save_profiles", args).empty()) << args.dump();
    }
    EXPECT_EQ(row(), before);
    EXPECT_EQ(ops.error("ops_ssh_save_profiles", json::array({bad_port})),
              "保存 SSH 配置失败: 端口必须是 1 到 65535 之间的整数: 70000");
    // A port may also come as a number; the profiles above send it as text.
    bad_port["port"] = 2222;
    EXPECT_EQ(ops.json("ops_ssh_save_profiles", json::array({bad_port}))["success"], true);
}

} // namespace
