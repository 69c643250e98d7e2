#pragma once

class SshSession;

namespace sftp_uploader {

struct UploadRun;

// One session's part of an upload run: it takes the run's next entry until none is left or
// a connection broke off. A deletion runs at once on the session's shell. A file's temporary
// is written at once and finished with its batch: the batch is checked on the shell (the
// server starts a few processes per batch instead of a command channel and a shell per
// file) while the session writes the next one, then moved into place.
void work_on_session(SshSession& session, UploadRun& run);

} // namespace sftp_uploader
