/*
 * Builds a new set of shared cells on each call, so two tests never see each other's state; only
 * the database and the SSH manager come from the caller.
 */
#pragma once

#include "app/sync/sync_actions.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The compare-and-upload window's shared state as start-up makes it: every cell empty, no
// profile shown or connected.
inline app::SyncServices fresh_sync_services(std::shared_ptr<db::DbManager> database,
                                             std::shared_ptr<SshManager> ssh) {
    app::SyncServices services;
    services.database = std::move(database);
    services.ssh = std::move(ssh);
    // Filled by position: the diff entries, the bool vector, then the string set.
    services.cells = {std::make_shared<app::LockedCell<std::vector<DiffEntry>>>(),
                      std::make_shared<app::LockedCell<std::vector<bool>>>(),
                      std::make_shared<app::LockedCell<std::set<std::string>>>()};
    services.profiles = std::make_shared<std::vector<nlohmann::json>>();
    // Index 0 is a real profile, so -1 stands for none.
    services.profile_index = std::make_shared<std::int32_t>(-1);
    services.connected_profile_index = std::make_shared<app::LockedCell<std::int32_t>>(-1);
    return services;
}
