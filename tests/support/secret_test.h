#pragma once

#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// A test that hands secrets to the program. The user's key lives in a fresh config folder,
// and every line logged during the test is checked for every secret the test named.
class SecretTest : public ::testing::Test {
protected:
    // Names a secret and returns it.
    std::string secret(std::string value) {
        secrets_.push_back(value);
        return value;
    }

    const std::filesystem::path& config_home() const { return config_home_.path(); }
    const LogCapture& log() const { return log_; }

    void TearDown() override {
        const std::string logged = log_.text();
        for (const auto& value : secrets_) {
            EXPECT_EQ(logged.find(value), std::string::npos)
                << "a secret reached the log (" << value.size() << " bytes)";
        }
    }

private:
    TempDir config_home_;
    ScopedEnvironment config_variable_{"XDG_CONFIG_HOME", config_home_.path().string()};
    LogCapture log_;
    std::vector<std::string> secrets_;
};
