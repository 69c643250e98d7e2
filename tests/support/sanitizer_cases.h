#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

// The case table that both allow-list sanitisers (the page's and the program's) must hold:
// for each piece of markup, what the output keeps and what it must not contain in any case.
inline nlohmann::json sanitizer_cases() {
    std::ifstream file(VELMORA_SOURCE_DIR "/tests/fixtures/html_sanitizer_cases.json");
    return nlohmann::json::parse(file);
}

inline void expect_sanitised_as_the_case_says(const nlohmann::json& each,
                                              const std::string& output) {
    std::string lower = output;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const std::string kept : each["contains"]) {
        EXPECT_NE(output.find(kept), std::string::npos)
            << each["name"] << ": " << kept << "\n  in: " << output;
    }
    for (const std::string dropped : each["absent"]) {
        EXPECT_EQ(lower.find(dropped), std::string::npos)
            << each["name"] << ": " << dropped << "\n  in: " << output;
    }
}
