#include "sync/batch_check.h"

#include "core/text_checks.h"
#include "server/shell_quote.h"
#include "sync/read_back_check.h"
#include "sync/sftp_uploader.h"
#include "sync/temporary_write.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// The exit code of a shell that has no sha256sum at all.
constexpr int exit_no_hash_tool = 127;
// The check script's own, when the mode could not be set.
constexpr int exit_mode_not_set = 124;

// The file's result from the check's answer.
Step<void> checked(UploadSession& session, Written& file, const Result<CommandOutput>& answer,
                   bool no_tool, const Digests& digests) {
    if (!answer) {
        return fault(session_cause(session), AppError::sftp(fmt::format("读取远程文件验证失败: {}",
                                                                        answer.error().message())));
    }
    if (no_tool) {
        return check_by_reading_back(session, file);
    }
    const auto found = digests.find(file.temporary);
    if (found == digests.end()) {
        const std::string text = text_checks::trimmed(answer->stderr);
        return fault(command_cause(session, text),
                     AppError::sftp(fmt::format("读取远程文件验证失败: {}", text)));
    }
    if (found->second != file.local_hash) {
        return mismatch(*file.entry, file.local_hash, found->second);
    }
    file.verified = true;
    return {};
}

} // namespace

Result<bool> send_check(UploadSession& session, std::vector<Written>& batch) {
    for (Written& file : batch) {
        take_close(session,
                   file); // answered long since: the server works through requests in order
    }
    std::string names;
    for (const Written& file : batch) {
        if (!file.verified && !file.failure) {
            names += ' ';
            names += shell::quote(file.temporary);
        }
    }
    if (names.empty()) {
        return false;
    }
    // A failed chmod returns before anything is hashed; sha256sum leaves the digest of a
    // file it cannot read out (status 1), and a missing sha256sum gives 127.
    const std::string script =
        fmt::format("check_all() {{ chmod 644 -- \"$@\" || return {}; sha256sum -z -- \"$@\"; }}\n"
                    "check_all{}",
                    exit_mode_not_set, names);
    if (auto sent = session.send_script(script); !sent) {
        return fail(sent.error());
    }
    return true;
}

void take_check(UploadSession& session, UploadRun& run, std::vector<Written>& batch,
                const Result<CommandOutput>& answer, std::vector<Step<void>>& results) {
    const bool no_tool = answer && answer->exit_code == exit_no_hash_tool;
    if (no_tool) {
        run.no_hash_tool = true;
    }
    const bool modes_set = answer && answer->exit_code != exit_mode_not_set && !no_tool;
    const Digests digests = answer ? digests_from(answer->stdout) : Digests{};
    for (size_t k = 0; k < batch.size(); ++k) {
        Written& file = batch[k];
        if (file.verified || !results[k]) {
            continue;
        }
        file.mode_set = modes_set;
        results[k] = checked(session, file, answer, no_tool, digests);
    }
}

} // namespace sftp_uploader
