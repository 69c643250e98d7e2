/*
 * Builds the status texts of compares and uploads from plain counts and failures, without touching
 * the window or keeping state. Each text is one summary line, followed by optional detail lines
 * joined with '\n', which the upload's final status is later split at for the log. The public
 * functions choose the first line by whether the upload had trouble and whether a re-compare
 * result exists, and the two for uploads share failure_lines for the rest.
 */
#include "app/sync/sync_status_text.h"

#include <algorithm>

#include <fmt/format.h>

namespace app {
namespace {

// Names shown per reason; the tooltip and the log have the same text, the log also every
// failure on its own line.
constexpr std::size_t names_per_reason = 10;

std::string stale_line(std::size_t removed) {
    return fmt::format("已清理 {} 个中断上传留下的临时文件", removed);
}

// "{reason}: a、b、c" per reason, in the order the reasons first occur; a failure that only
// the server's own words explain gets a line of its own, "{path}: {words}".
std::vector<std::string> failure_lines(const UploadSummary& summary) {
    // Holds pointers into summary.failures, which stay valid because the summary is not changed
    // while the lines are built.
    struct Group {
        std::string reason;
        std::vector<const sftp_uploader::UploadFailure*> failures;
        bool own_line = false;
    };
    std::vector<Group> groups;
    for (const auto& failure : summary.failures) {
        const bool own_line = failure.cause == sftp_uploader::FailureCause::Other ||
                              failure.cause == sftp_uploader::FailureCause::BackupFailed;
        const std::string reason = failure.reason();
        // A linear search keeps the groups in order of first occurrence. Failures a, b, c with
        // reasons X, Other, X become the group X with a and c, then b on its own.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& entry) {
            return !own_line && !entry.own_line && entry.reason == reason;
        });
        if (group == groups.end()) {
            groups.push_back({reason, {}, own_line});
            // push_back may move the vector's storage, so the iterator has to be fetched anew.
            group = std::prev(groups.end());
        }
        group->failures.push_back(&failure);
    }
    const auto shown = [](const sftp_uploader::UploadFailure& failure) {
        // The prefix tells a failed deletion on the server from a failed upload of the same path.
        return failure.deletion ? "删除 " + failure.path : failure.path;
    };
    std::vector<std::string> lines;
    for (auto& group : groups) {
        if (group.own_line) {
            // Such a group holds exactly one failure, because the search above never matches it
            // again.
            lines.push_back(fmt::format("{}: {}", shown(*group.failures.front()), group.reason));
            continue;
        }
        // The files of a reason read in the order of their paths, however the run went.
        std::sort(group.failures.begin(), group.failures.end(),
                  [](const auto* a, const auto* b) { return a->path < b->path; });
        std::string names;
        // With 12 failures, ten names are listed and the suffix gives the total of 12, not the 2
        // left out.
        for (std::size_t i = 0; i < std::min(group.failures.size(), names_per_reason); ++i) {
            names += i == 0 ? "" : "、";
            names += shown(*group.failures[i]);
        }
        if (group.failures.size() > names_per_reason) {
            names += fmt::format(" 等 {} 个文件", group.failures.size());
        }
        lines.push_back(fmt::format("{}: {}", group.reason, names));
    }
    if (summary.stale_temporaries_removed > 0) {
        lines.push_back(stale_line(summary.stale_temporaries_removed));
    }
    return lines;
}

bool troubled(const UploadSummary& summary) {
    // A lost connection counts as trouble even with no failed file, since entries may not have
    // been attempted.
    return !summary.failures.empty() || summary.connection_lost;
}

// "上传完成: 3 成功, 2 失败" or, cut off, "上传中断（连接已中断）: 3 成功, 1 失败, 5 项未上传".
std::string counts_text(const UploadSummary& summary) {
    if (summary.connection_lost) {
        return fmt::format("上传中断（连接已中断）: {} 成功, {} 失败, {} 项未上传",
                           summary.succeeded, summary.failures.size(), summary.not_attempted);
    }
    return fmt::format("上传完成: {} 成功, {} 失败", summary.succeeded, summary.failures.size());
}

std::string with_lines(std::string first, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        first += '\n';
        first += line;
    }
    return first;
}

} // namespace

std::string compare_status_text(const sftp_uploader::CompareOutcome& outcome,
                                const std::string& remote_root, std::size_t shown) {
    // The caller passes the filtered count, so "no differences" refers to the kinds that are
    // switched on.
    std::string text = shown == 0 ? std::string("对比完成：无差异文件")
                                  : fmt::format("对比完成：共 {} 项差异", shown);
    if (outcome.remote_root_missing) {
        text += fmt::format("（远程目录 {} 不存在，上传时将创建）", remote_root);
    }
    if (outcome.stale_temporaries_removed > 0) {
        text += '\n' + stale_line(outcome.stale_temporaries_removed);
    }
    return text;
}

std::string upload_ended_text(const UploadSummary& summary) {
    const std::string first =
        troubled(summary) ? counts_text(summary) + "，正在重新对比..."
                          : fmt::format("上传完成: {} 个文件，正在重新对比...", summary.succeeded);
    return with_lines(first, failure_lines(summary));
}

std::string upload_result_text(const UploadSummary& summary, std::optional<std::size_t> remaining,
                               const std::string& recompare_error) {
    std::string first;
    // No value means the re-compare failed, which differs from 0, where it ran and found nothing.
    if (!remaining) {
        first = (troubled(summary) ? counts_text(summary)
                                   : fmt::format("上传完成: {} 个文件", summary.succeeded)) +
                "，重新对比失败: " + recompare_error;
    } else if (!troubled(summary)) {
        // After a clean upload, 0 remaining gives the synced sentence and 2 remaining gives "仍剩余 2
        // 项差异".
        first = *remaining == 0 ? std::string("上传完成，文件已同步")
                                : fmt::format("上传完成，仍剩余 {} 项差异", *remaining);
    } else {
        first = counts_text(summary);
        // With trouble and 0 remaining, the counts stand alone and the synced sentence is not
        // used.
        if (*remaining > 0) {
            first += fmt::format("，仍剩余 {} 项差异", *remaining);
        }
    }
    // Can add a line even after a clean upload, when stale temporaries were removed.
    return with_lines(first, failure_lines(summary));
}

} // namespace app
