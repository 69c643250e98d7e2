#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

// Why a step of a test's own (mounting a file system, handing files to another user) cannot
// run: empty when the process is root, else a sentence that says so. Such a step fails at
// once with this text rather than later with a confusing one.
inline std::string root_needed(std::string_view step) {
    if (::geteuid() == 0) {
        return {};
    }
    return std::string(step) + " needs root: run the tests as root, as scripts/test does";
}
