#pragma once

#include "support/root_only.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

// A tiny tmpfs mounted on a fresh folder, so that an upload into it runs out of space; taken
// down again at the end. Needs root, as the integration tests run.
class SmallFileSystem {
public:
    SmallFileSystem(std::filesystem::path folder, const std::string& size)
        : path_(std::move(folder)) {
        std::filesystem::create_directories(path_);
        error_ = root_needed("mounting a tmpfs");
        if (!error_.empty()) {
            return;
        }
        const std::string options = "size=" + size;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (error_.empty()) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string error_;
};
