#pragma once

#include "server/ssh_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

// The loopback test bed that the CTest fixture "testbed" starts (tests/testbed/start): its
// parameters come from the env file named by VELMORA_TESTBED_ENV.
class Testbed {
public:
    Testbed() {
        const char* env_file = std::getenv("VELMORA_TESTBED_ENV");
        if (env_file == nullptr) {
            ADD_FAILURE() << "VELMORA_TESTBED_ENV is not set: run through ctest";
            return;
        }
        std::ifstream in(env_file);
        if (!in) {
            ADD_FAILURE() << "test bed is not running: " << env_file << " is missing";
        }
        std::string line;
        while (std::getline(in, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                values_[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        // The test user's password is made afresh for each test bed and kept out of the
        // env file, in a file only the tests' user can read.
        if (const auto file = values_.find("SSH_PASSWORD_FILE"); file != values_.end()) {
            std::ifstream password_file(file->second);
            std::getline(password_file, values_["SSH_PASSWORD"]);
        }
    }

    // One parameter, for example "SSH_PORT", "NGINX_CONF" or "WORK_DIR".
    std::string operator[](const std::string& key) const {
        const auto found = values_.find(key);
        if (found == values_.end()) {
            ADD_FAILURE() << "test bed parameter " << key << " is missing";
            return {};
        }
        return found->second;
    }

    std::uint16_t ssh_port() const {
        return static_cast<std::uint16_t>(std::stoi((*this)["SSH_PORT"]));
    }

    // Settings that log the test user in with the password or with the ed25519 key.
    SshConfig password_login() const {
        SshConfig config;
        config.host = (*this)["SSH_HOST"];
        config.port = ssh_port();
        config.username = (*this)["SSH_USER"];
        config.auth = SshAuthType::Password;
        config.password = (*this)["SSH_PASSWORD"];
        return config;
    }
    // The arguments of the protection page's connect command for the password login.
    nlohmann::json connect_args() const {
        return {{"host", (*this)["SSH_HOST"]},
                {"port", ssh_port()},
                {"user", (*this)["SSH_USER"]},
                {"password", (*this)["SSH_PASSWORD"]}};
    }
    SshConfig key_login() const {
        SshConfig config = password_login();
        config.auth = SshAuthType::KeyFile;
        config.password.clear();
        config.key_path = (*this)["SSH_KEY"];
        return config;
    }

private:
    std::map<std::string, std::string> values_;
};
