#pragma once

#include "sync/upload_fault.h"

#include <string>
#include <string_view>

namespace sftp_uploader {

class UploadSession;

// The folder a remote path lies in: "/" for one at the top, "" for a bare name.
std::string parent_of(std::string_view path);

// "mkdir -p" over the session's SFTP channel: the missing folders from the top down, with the
// server's default permissions. A folder another session made meanwhile is fine. The error
// names the folder that could not be made.
Step<void> make_folders(UploadSession& session, const std::string& folder);

} // namespace sftp_uploader
