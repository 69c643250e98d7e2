#pragma once

#include "server/ops_commands.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

// The operations commands' handles as the application state holds them: a real SQLite file,
// a fresh SSH manager (known hosts in the same folder), empty rule sets and no server info.
// The public-address lookup asks nobody unless a test names its services.
class OpsFixture {
    TempDir dir_; // outlives the database in the handles

public:
    explicit OpsFixture(SshConfig config = {}) {
        handles.ssh = std::make_shared<SshManager>(std::move(config), dir_.path());
        handles.server_rules = std::make_shared<GuardConfig>();
        handles.server_info = std::make_shared<std::optional<ServerInfo>>();
        handles.proxy_rules = std::make_shared<GuardConfig>();
        auto db = db::DbManager::open(dir_ / "seo_analysis.db");
        if (!db) {
            ADD_FAILURE() << db.error().to_string();
        } else {
            handles.db = *db;
        }
        handles.public_ip.services.clear();
    }

    CommandResult run(std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) const {
        return ops_commands::handle_ops_command(name, args, handles);
    }

    // The reply's JSON text; a failure fails the test and gives "".
    std::string text(std::string_view name,
                     const nlohmann::json& args = nlohmann::json::object()) const {
        const CommandResult reply = run(name, args);
        if (!reply.ok()) {
            ADD_FAILURE() << name << " failed: " << reply.message();
            return {};
        }
        return reply.json_text();
    }

    nlohmann::json json(std::string_view name,
                        const nlohmann::json& args = nlohmann::json::object()) const {
        return nlohmann::json::parse(text(name, args));
    }

    // Connects to the test bed through the page's connect command, by password.
    void connect(const Testbed& bed) const {
        ASSERT_EQ(json("ops_ssh_connect", bed.connect_args())["success"], true);
    }

    // The failure's message; a success fails the test and gives "".
    std::string error(std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) const {
        const CommandResult reply = run(name, args);
        if (reply.ok()) {
            ADD_FAILURE() << name << " succeeded: " << reply.json_text();
            return {};
        }
        return reply.message();
    }

    const std::filesystem::path& folder() const { return dir_.path(); }

    ops_commands::OpsHandles handles;
};
