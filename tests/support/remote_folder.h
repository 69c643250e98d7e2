#pragma once

#include "support/root_only.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <string>

// A fresh folder in the test bed's work folder, seen by the test through the local file
// system and by the program, as the test user, over SSH. Removed at the end.
class RemoteFolder {
public:
    explicit RemoteFolder(const Testbed& bed) : user_(bed["SSH_USER"]) {
        std::random_device random;
        path_ = std::filesystem::path(bed["WORK_DIR"]) / fmt::format("sync{}", random());
        std::filesystem::create_directories(path_);
        give_to_test_user();
    }
    ~RemoteFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RemoteFolder(const RemoteFolder&) = delete;
    RemoteFolder& operator=(const RemoteFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

    // Writes a file as the server's own, owned by the test user.
    void write(const std::filesystem::path& relative, const std::string& content) {
        write_file(path_ / relative, content);
        give_to_test_user();
    }

    // Hands everything below the folder to the test user, as if the user had made it. What
    // cannot be handed over fails the test at once: the program would meet files it may not
    // touch and fail later for no clear reason.
    void give_to_test_user() {
        if (const std::string refused = root_needed("handing files to the test user");
            !refused.empty()) {
            ADD_FAILURE() << refused;
            return;
        }
        const passwd* account = getpwnam(user_.c_str());
        if (account == nullptr) {
            ADD_FAILURE() << "the test user " << user_ << " does not exist";
            return;
        }
        const auto hand_over = [&](const std::filesystem::path& item) {
            if (::lchown(item.c_str(), account->pw_uid, account->pw_gid) != 0) {
                ADD_FAILURE() << "cannot hand " << item << " to " << user_ << ": "
                              << std::strerror(errno);
                return false;
            }
            return true;
        };
        if (!hand_over(path_)) {
            return;
        }
        for (const auto& item : std::filesystem::recursive_directory_iterator(path_)) {
            if (!hand_over(item.path())) {
                return;
            }
        }
    }

private:
    std::string user_;
    std::filesystem::path path_;
};
