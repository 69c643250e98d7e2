#pragma once

#include "core/logger.h"

#include <memory>

namespace sftp_uploader {

// The log target of the upload's steps.
inline std::shared_ptr<spdlog::logger> upload_log() {
    return logger::get("corvane::modules::sftp_uploader");
}

// Backups are logged with the other remote commands.
inline std::shared_ptr<spdlog::logger> backup_log() {
    return logger::get("corvane::modules::ssh_manager");
}

} // namespace sftp_uploader
