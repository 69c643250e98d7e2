#pragma once

#include "core/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sftp_uploader {

// Why one entry of an upload failed, in the terms the user can act on.
enum class FailureCause : std::uint8_t {
    NoPermission,    // the server refused the write (or the delete)
    NoSpace,         // the server's disk (or the user's quota) is full
    LocalMissing,    // the local file is gone since the comparison
    LocalUnreadable, // the local file cannot be read
    ConnectionLost,  // the SSH connection broke off
    Mismatch,        // what arrived differs from what was sent
    BackupFailed,    // the live file could not be backed up, so it was left alone
    Other,           // anything else: the server's own text tells
};

// One failed entry: what the window lists and the log records.
struct UploadFailure {
    std::string path;
    bool deletion = false;
    FailureCause cause = FailureCause::Other;
    AppError error; // the technical detail

    // The Chinese reason shown beside the file: the cause's text, or for Other (and a failed
    // backup) the server's own words.
    std::string reason() const;
    // "{path}: {error}" or "删除 {path}: {error}", as the log has it.
    std::string text() const;
};

// The cause that a server's error text names (the English texts of the C library and of
// OpenSSH's SFTP status codes), else Other.
FailureCause cause_from_server_text(std::string_view text);

} // namespace sftp_uploader
