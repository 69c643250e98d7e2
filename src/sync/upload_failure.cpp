/*
 * Turns a failed entry into the words shown to the user and the line written to the log, and sorts
 * a server's error text into a FailureCause by searching it for known phrases. reason() uses that
 * same search to look inside the message of a failed backup.
 */
#include "sync/upload_failure.h"

#include "core/text_checks.h"

#include <array>

#include <fmt/format.h>

namespace sftp_uploader {

std::string UploadFailure::reason() const {
    switch (cause) {
    case FailureCause::NoPermission:
        return "没有写入权限";
    case FailureCause::NoSpace:
        return "服务器磁盘空间不足";
    case FailureCause::LocalMissing:
        return "本地文件已不存在";
    case FailureCause::LocalUnreadable:
        return "本地文件无法读取";
    case FailureCause::ConnectionLost:
        return "连接已中断";
    case FailureCause::Mismatch:
        return "上传后校验不一致";
    case FailureCause::BackupFailed: {
        // A failed backup has a cause of its own underneath: a message containing "Permission
        // denied" gives "无法备份原文件，未覆盖 (没有写入权限)", and one without a known phrase is shown whole.
        const FailureCause below = cause_from_server_text(error.message());
        const std::string why = below == FailureCause::NoPermission ? "没有写入权限"
                                : below == FailureCause::NoSpace    ? "服务器磁盘空间不足"
                                                                    : error.message();
        return fmt::format("无法备份原文件，未覆盖 ({})", why);
    }
    case FailureCause::Other:
        break;
    }
    return error.message();
}

std::string UploadFailure::text() const {
    return fmt::format("{}{}: {}", deletion ? "删除 " : "", path, error.to_string());
}

FailureCause cause_from_server_text(std::string_view text) {
    struct Known {
        std::string_view part;
        FailureCause cause;
    };
    // Phrases must be in lower case, as the text is lowered before the search; the first match in
    // this order wins.
    static constexpr std::array known = {
        Known{"permission denied", FailureCause::NoPermission},
        Known{"operation not permitted", FailureCause::NoPermission},
        Known{"read-only file system", FailureCause::NoPermission},
        Known{"no space left on device", FailureCause::NoSpace},
        Known{"disk quota exceeded", FailureCause::NoSpace},
        Known{"quota exceeded", FailureCause::NoSpace},
    };
    const std::string lower = text_checks::ascii_lower(text);
    for (const Known& entry : known) {
        if (text_checks::contains(lower, entry.part)) {
            return entry.cause;
        }
    }
    return FailureCause::Other;
}

} // namespace sftp_uploader
