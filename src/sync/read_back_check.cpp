/*
 * Verifies an uploaded temporary by fetching it again and hashing it piece by piece. The digest is
 * then compared with the one taken from the local data, and the file is marked only when both
 * agree.
 */
#include "sync/read_back_check.h"

#include "core/sha256.h"
#include "sync/temporary_write.h"
#include "sync/upload_session.h"

#include <span>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// The digest of the temporary as the server gives it back.
Step<std::string> read_back(UploadSession& session, const std::string& temporary) {
    SftpChannel& sftp = session.sftp();
    auto file = sftp.open_file(temporary, LIBSSH2_FXF_READ, 0);
    if (!file) {
        return fault(
            remote_cause(session, sftp.last_status()),
            AppError::sftp(fmt::format("打开远程文件验证失败: {}", file.error().message())));
    }
    Sha256 digest;
    // This is the session's own buffer, so whatever it held before is overwritten.
    std::string& buffer = session.piece_buffer();
    while (true) {
        auto count = file->read(std::span<char>(buffer.data(), buffer.size()));
        if (!count) {
            return fault(
                remote_cause(session, sftp.last_status()),
                AppError::sftp(fmt::format("读取远程文件验证失败: {}", count.error().message())));
        }
        // Zero bytes means the end of the file.
        if (*count == 0) {
            break;
        }
        // A read may fill only part of the buffer; hashing more than the count would mix in stale
        // bytes.
        digest.update(std::string_view(buffer.data(), *count));
    }
    return digest.hex();
}

} // namespace

Step<void> check_by_reading_back(UploadSession& session, Written& written) {
    auto remote_hash = read_back(session, written.temporary);
    if (!remote_hash) {
        return std::unexpected(remote_hash.error());
    }
    if (*remote_hash != written.local_hash) {
        return mismatch(*written.entry, written.local_hash, *remote_hash);
    }
    // Every earlier return leaves the mark untouched.
    written.verified = true;
    return {};
}

} // namespace sftp_uploader
