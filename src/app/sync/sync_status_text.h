#pragma once

#include "sync/site_compare.h"
#include "sync/upload_failure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

// What an upload left to report once its worker ended; kept until its re-compare is shown.
struct UploadSummary {
    std::size_t succeeded = 0;
    std::vector<sftp_uploader::UploadFailure> failures; // list order
    bool connection_lost = false;
    std::size_t not_attempted = 0;
    std::size_t stale_temporaries_removed = 0;
};

// The status after a compare: "对比完成：共 {} 项差异" or "对比完成：无差异文件", with a note
// when the remote folder does not exist yet and a line for removed stale temporaries.
std::string compare_status_text(const sftp_uploader::CompareOutcome& outcome,
                                const std::string& remote_root, std::size_t shown);

// The status when the upload worker has ended and the re-compare starts.
std::string upload_ended_text(const UploadSummary& summary);

// The status once the re-compare is in: `remaining` differences, or the re-compare's error.
// Only an upload in which every file succeeded and nothing remains reads "上传完成，文件已
// 同步". Failed files stay named, grouped by their reason, on the lines after the first.
std::string upload_result_text(const UploadSummary& summary, std::optional<std::size_t> remaining,
                               const std::string& recompare_error = {});

} // namespace app
