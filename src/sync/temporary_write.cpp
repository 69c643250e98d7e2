/*
 * Streams a local file into a temporary on the server and hands it back as a Written, with the
 * digest and size of the bytes sent. The path is checked, the channel opened, the temporary
 * created, the data sent and the close request issued without waiting for its answer. That answer
 * is collected by take_close, either here, when the contents are needed at once, or later by the
 * caller. A failure on the way drops the handle first and then the temporary.
 */
#include "sync/temporary_write.h"

#include "core/sha256.h"
#include "sync/read_back_check.h"
#include "sync/remote_folders.h"
#include "sync/sftp_uploader.h"
#include "sync/site_upload.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// A failed write or close of the temporary.
Fault write_fault(UploadSession& session, const std::string& remote, const AppError& error) {
    // The cause comes from the channel's last status, so this has to run before another SFTP call
    // replaces it.
    const unsigned long status = session.sftp().last_status();
    return Fault{remote_cause(session, status, parent_of(remote)),
                 AppError::sftp(fmt::format("写入远程文件失败 {}: {}", remote, error.message()))};
}

// Opens the temporary exclusively: a missing folder is made first, a leftover of an earlier
// run is removed (never written through).
Step<SftpChannel::File> open_temporary(UploadSession& session, const std::string& remote,
                                       const std::string& temporary) {
    SftpChannel& sftp = session.sftp();
    // With EXCL an existing file makes the open fail instead of being overwritten, which is how a
    // leftover shows itself.
    const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
    std::optional<Result<SftpChannel::File>> file;
    file.emplace(sftp.open_file(temporary, flags, 0600));
    // Kept in a variable because the stat and unlink below would replace the channel's last
    // status, and the fault must name why the open failed.
    unsigned long status = *file ? 0 : sftp.last_status();
    // At most three opens: the first may fail for want of the folder and the second because of a
    // leftover. When there is nothing to remove, or it cannot be removed, another try would fail
    // alike, so the loop ends.
    for (int attempt = 0; !*file && attempt < 2; ++attempt) {
        if (status == LIBSSH2_FX_NO_SUCH_FILE) {
            if (auto made = make_folders(session, parent_of(remote)); !made) {
                return std::unexpected(made.error());
            }
        } else if (!sftp.stat(temporary, false) || !sftp.unlink(temporary)) {
            break;
        }
        file.reset();
        file.emplace(sftp.open_file(temporary, flags, 0600));
        status = *file ? 0 : sftp.last_status();
    }
    if (!*file) {
        return fault(remote_cause(session, status, parent_of(remote)),
                     AppError::sftp(
                         fmt::format("创建远程文件失败 {}: {}", remote, file->error().message())));
    }
    return std::move(**file);
}

// What went into a temporary, as read from the local file.
struct Sent {
    std::string hash;
    std::uint64_t size = 0;
};

// Sends the local file into the open temporary.
Step<Sent> send(UploadSession& session, const std::filesystem::path& local,
                const std::string& remote, SftpChannel::File& file) {
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return local_fault(local, errno, true);
    }
    Sha256 digest;
    std::uint64_t size = 0;
    std::string& buffer = session.piece_buffer();
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // Saved first, since close may change errno.
            const int error = errno;
            ::close(fd);
            return local_fault(local, error, false);
        }
        if (count == 0) {
            break;
        }
        const std::string_view piece(buffer.data(), static_cast<size_t>(count));
        digest.update(piece);
        size += piece.size();
        if (auto written = file.write_all(piece); !written) {
            ::close(fd);
            return std::unexpected(write_fault(session, remote, written.error()));
        }
    }
    ::close(fd);
    // Only sends the request; a failure the server reports in its answer surfaces in take_close.
    if (auto closed = file.send_close(); !closed) {
        return std::unexpected(write_fault(session, remote, closed.error()));
    }
    return Sent{digest.hex(), size};
}

// After the last piece went out: what follows the write before the file joins its batch.
// Where a test alters the temporary, or the server has no sha256sum, that work needs the
// close answered first.
Step<void> ready_for_batch(UploadSession& session, UploadRun& run, Written& written, Sent sent) {
    written.local_hash = std::move(sent.hash);
    written.size = sent.size;
    // The run is shared by the threads of several sessions, so the flag is read once: both tests
    // below then agree, and no read-back starts with the close still unanswered.
    const bool read_back = run.no_hash_tool;
    if (run.options.after_temporary_written || read_back) {
        if (take_close(session, written); written.failure) {
            return std::unexpected(*written.failure);
        }
    }
    if (run.options.after_temporary_written) {
        run.options.after_temporary_written(session.ssh(), written.temporary);
    }
    // Comes after the hook, so that a change made there is caught by the check.
    if (read_back) {
        return check_by_reading_back(session, written);
    }
    return {};
}

} // namespace

// The result points to the entry, which must outlive it. While its closing is set, the caller
// still has to call take_close before relying on the temporary's contents.
Step<Written> write_temporary(UploadSession& session, UploadRun& run, const DiffEntry& entry) {
    if (auto checked = check_relative_path(entry.path); !checked) {
        return fault(FailureCause::Other, checked.error());
    }
    if (auto opened = session.open_channel(); !opened) {
        return std::unexpected(opened.error());
    }
    Written written;
    written.entry = &entry;
    written.remote = remote_join(run.remote_root, entry.path);
    written.temporary = temporary_path(written.remote);
    const auto opening = std::chrono::steady_clock::now();
    auto file = open_temporary(session, written.remote, written.temporary);
    if (!file) {
        return std::unexpected(file.error());
    }
    // Noted for successful opens only; the time includes any folders made and retries.
    session.note_answer_time(std::chrono::steady_clock::now() - opening);
    auto sent = send(session, run.local_root / entry.path, written.remote, *file);
    // The handle moves here even when sending failed, so the failure path below has one place to
    // release it.
    written.closing.emplace(std::move(*file));
    const Step<void> ready = sent ? ready_for_batch(session, run, written, std::move(*sent))
                                  : std::unexpected(sent.error());
    if (!ready) {
        // The handle is released before the file it belongs to is unlinked.
        written.closing.reset();
        // Over a lost connection the temporary stays behind; its name is fixed by the path, so the
        // next upload of this file finds and removes it.
        if (!session.connection_lost()) {
            (void)session.sftp().unlink(written.temporary); // the live file is untouched
        }
        return std::unexpected(ready.error());
    }
    return written;
}

// May be called again: once the answer is taken, closing is empty and a further call changes
// nothing, leaving a recorded failure in place.
void take_close(UploadSession& session, Written& written) {
    if (!written.closing) {
        return;
    }
    auto closed = written.closing->close();
    written.closing.reset();
    if (!closed) {
        written.failure = write_fault(session, written.remote, closed.error());
    }
}

} // namespace sftp_uploader
