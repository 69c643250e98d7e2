#pragma once

#include "sync/upload_fault.h"

namespace sftp_uploader {

class UploadSession;
struct Written;

// The check where the server has no sha256sum: the closed temporary read back over SFTP and
// hashed here, against the digest of what was sent. A match marks it verified.
Step<void> check_by_reading_back(UploadSession& session, Written& written);

} // namespace sftp_uploader
