#include "sync/session_work.h"

#include "sync/batch_check.h"
#include "sync/batch_finish.h"
#include "sync/remote_delete.h"
#include "sync/temporary_write.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace sftp_uploader {
namespace {

// A session finishes its written files together once this many are waiting, or this many
// bytes: few enough that progress moves steadily and few temporaries wait at a time.
constexpr size_t batch_files = 64;
constexpr std::uint64_t batch_bytes_limit = 32 << 20;

// Written files waiting to be finished together, with their places in the run's list.
struct Batch {
    std::vector<Written> files;
    std::vector<size_t> indices;
    std::uint64_t bytes = 0;
};

class SessionWork {
public:
    SessionWork(SshSession& ssh, UploadRun& run) : session_(ssh), run_(run) {}

    void run() {
        for (size_t index = 0;
             !run_.connection_lost && (index = run_.next++) < run_.entries.size();) {
            if (run_.entries[index].kind == DiffKind::Deleted) {
                delete_entry(index);
            } else {
                write_entry(index);
            }
        }
        check_batch();
        take_checked(true);
    }

private:
    void delete_entry(size_t index) {
        if (!run_.options.sync_delete) {
            run_.results.skip(index);
            return;
        }
        take_checked(true); // the shell answers in order
        run_.results.record(index, delete_remote(session_, run_, run_.entries[index]));
        note_loss();
    }

    void write_entry(size_t index) {
        auto written = write_temporary(session_, run_, run_.entries[index]);
        if (!written) {
            run_.results.record(index, std::unexpected(written.error()));
            note_loss();
        } else {
            batch_.bytes += written->size;
            batch_.files.push_back(std::move(*written));
            batch_.indices.push_back(index);
            if (batch_.files.size() >= batch_files || batch_.bytes >= batch_bytes_limit) {
                check_batch();
            }
        }
        take_checked(false);
    }

    // Sends the waiting batch to be checked on the shell, once the batch checked before it
    // is finished; a batch that needs no check is finished at once.
    void check_batch() {
        if (batch_.files.empty()) {
            return;
        }
        take_checked(true); // one batch at a time on the shell
        auto sent = send_check(session_, batch_.files);
        if (sent && *sent) {
            checking_ = std::move(batch_);
        } else if (sent) {
            finish(batch_, std::nullopt); // every file was read back already
        } else {
            finish(batch_, Result<CommandOutput>(fail(sent.error())));
        }
        batch_ = Batch{};
    }

    // Finishes the batch being checked once its answer is in, or at once with `wait`.
    void take_checked(bool wait) {
        if (!checking_) {
            return;
        }
        std::optional<Result<CommandOutput>> answer;
        if (wait) {
            answer = session_.wait_script();
        } else if (auto polled = session_.poll_script(); !polled) {
            answer = fail(polled.error());
        } else if (*polled) {
            answer = std::move(**polled);
        } else {
            return; // still running
        }
        Batch done = std::move(*checking_);
        checking_.reset();
        finish(done, answer);
    }

    void finish(Batch& done, const std::optional<Result<CommandOutput>>& check_answer) {
        auto results = finish_batch(session_, run_, done.files, check_answer);
        for (size_t k = 0; k < done.files.size(); ++k) {
            run_.results.record(done.indices[k], results[k]);
        }
        note_loss();
    }

    void note_loss() {
        if (session_.connection_lost()) {
            run_.connection_lost = true;
        }
    }

    UploadSession session_;
    UploadRun& run_;
    Batch batch_;
    std::optional<Batch> checking_; // its check runs on the server
};

} // namespace

void work_on_session(SshSession& session, UploadRun& run) {
    SessionWork(session, run).run();
}

} // namespace sftp_uploader
