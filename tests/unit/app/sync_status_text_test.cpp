/*
 * Checks the status sentences shown after an upload or a compare. The tests fill an UploadSummary
 * or CompareOutcome by hand and compare the complete text: a headline with the counts, then lines
 * for failure reasons and for removed temporary files. The number of remaining differences is
 * passed in separately, because it comes from the compare that follows the upload.
 */
#include "app/sync/sync_status_text.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using app::UploadSummary;
using sftp_uploader::FailureCause;
using sftp_uploader::UploadFailure;

namespace {

// Builds a failed upload; the false marks it as not being a deletion. The detail reaches the text
// for FailureCause::Other, while the other causes used here have a fixed sentence.
UploadFailure failed(std::string path, FailureCause cause, std::string detail = "detail") {
    return UploadFailure{std::move(path), false, cause, AppError::sftp(std::move(detail))};
}

} // namespace

TEST(SyncStatusText, OnlyAnUploadWithoutFailuresReadsSynchronised) {
    UploadSummary clean;
    clean.succeeded = 3;
    EXPECT_EQ(app::upload_ended_text(clean), "上传完成: 3 个文件，正在重新对比...");
    // The second argument is the number of differences left. Zero reads as synchronised here
    // because the summary also has no failures; the next case has zero left and one failure, and
    // must not read that way.
    EXPECT_EQ(app::upload_result_text(clean, 0), "上传完成，文件已同步");
    EXPECT_EQ(app::upload_result_text(clean, 2), "上传完成，仍剩余 2 项差异");

    // A failure keeps its counts and its file named, also when nothing remains to compare.
    UploadSummary gone = clean;
    gone.failures.push_back(failed("gone.html", FailureCause::LocalMissing));
    EXPECT_EQ(app::upload_result_text(gone, 0),
              "上传完成: 3 成功, 1 失败\n本地文件已不存在: gone.html");
    EXPECT_EQ(app::upload_ended_text(gone),
              "上传完成: 3 成功, 1 失败，正在重新对比...\n本地文件已不存在: gone.html");
}

TEST(SyncStatusText, FailedFilesAreGroupedByReasonAndReadInPathOrder) {
    UploadSummary summary;
    summary.succeeded = 1;
    // Files with the same cause share one line, with names sorted by path: c.html comes in before
    // a.html but is listed after it. Other has no common sentence, so d.html gets its own line
    // with the detail text.
    summary.failures = {failed("c.html", FailureCause::NoPermission),
                        failed("b.bin", FailureCause::NoSpace),
                        failed("a.html", FailureCause::NoPermission),
                        failed("d.html", FailureCause::Other, "替换远程文件失败 /x/d.html: busy"),
                        failed("e.html", FailureCause::Mismatch)};
    // The true marks a failed deletion. It joins the group of its cause with 删除 before the name
    // and counts as a failure, which makes six.
    summary.failures.push_back({"old.html", true, FailureCause::NoPermission, AppError::sftp("")});
    EXPECT_EQ(app::upload_result_text(summary, 5), "上传完成: 1 成功, 6 失败，仍剩余 5 项差异\n"
                                                   "没有写入权限: a.html、c.html、删除 old.html\n"
                                                   "服务器磁盘空间不足: b.bin\n"
                                                   "d.html: 替换远程文件失败 /x/d.html: busy\n"
                                                   "上传后校验不一致: e.html");

    // Many files of one reason: the first ten and the count.
    UploadSummary many;
    // Twelve files with one cause exceed the ten names that are listed. The closing count is the
    // total of 12, not the two left out. Two-digit numbers keep path order equal to creation
    // order.
    for (int i = 0; i < 12; ++i) {
        many.failures.push_back(failed(fmt::format("p{:02}.html", i), FailureCause::NoPermission));
    }
    EXPECT_EQ(app::upload_result_text(many, 12),
              "上传完成: 0 成功, 12 失败，仍剩余 12 项差异\n"
              "没有写入权限: p00.html、p01.html、p02.html、p03.html、p04.html、p05.html、"
              "p06.html、p07.html、p08.html、p09.html 等 12 个文件");
}

TEST(SyncStatusText, ACutConnectionNamesItselfAndWhatWasLeft) {
    UploadSummary cut;
    cut.succeeded = 2;
    cut.failures = {failed("big.bin", FailureCause::ConnectionLost)};
    // The flag changes the headline from finished to interrupted, and the files not attempted are
    // counted apart from the failures. The 8 differences left match 1 failed plus 7 not attempted.
    cut.connection_lost = true;
    cut.not_attempted = 7;
    cut.stale_temporaries_removed = 1;
    EXPECT_EQ(app::upload_result_text(cut, 8),
              "上传中断（连接已中断）: 2 成功, 1 失败, 7 项未上传，仍剩余 8 项差异\n"
              "连接已中断: big.bin\n"
              "已清理 1 个中断上传留下的临时文件");
    // No number of differences means the compare after the upload failed itself; its error then
    // takes the place of the count, and the lines below stay the same.
    EXPECT_EQ(app::upload_result_text(cut, std::nullopt, "SSH连接失败: SSH 错误: refused"),
              "上传中断（连接已中断）: 2 成功, 1 失败, 7 项未上传，重新对比失败: SSH连接失败: "
              "SSH 错误: refused\n"
              "连接已中断: big.bin\n"
              "已清理 1 个中断上传留下的临时文件");
}

TEST(SyncStatusText, ACompareNamesAMissingRemoteFolderAndRemovedTemporaries) {
    sftp_uploader::CompareOutcome outcome;
    EXPECT_EQ(app::compare_status_text(outcome, "/srv/site", 0), "对比完成：无差异文件");
    // The note about the missing folder goes inside the headline with its path, whereas removed
    // temporaries get a line of their own. The flag is reset before the second check so that the
    // two are seen separately.
    outcome.remote_root_missing = true;
    EXPECT_EQ(app::compare_status_text(outcome, "/srv/site", 4),
              "对比完成：共 4 项差异（远程目录 /srv/site 不存在，上传时将创建）");
    outcome.remote_root_missing = false;
    outcome.stale_temporaries_removed = 2;
    EXPECT_EQ(app::compare_status_text(outcome, "/srv/site", 4),
              "对比完成：共 4 项差异\n已清理 2 个中断上传留下的临时文件");
}
