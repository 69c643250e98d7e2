#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/site_upload.h"
#include "sync/temporary_name.h"
#include "sync/upload_log.h"

#include <algorithm>

#include <fmt/format.h>

namespace sftp_uploader {

Result<std::size_t> remove_stale_temporaries(SshSession& session, std::string_view remote_root) {
    // find prints a name only once it is deleted; an unreadable folder below only costs its
    // own temporaries.
    const std::string command = fmt::format(
        "cd -- {} 2>/dev/null || exit 0; find . -type f -name {} -delete -print0 2>/dev/null; "
        "exit 0",
        shell::quote(remote_root), shell::quote(temporary_name_pattern()));
    auto output = ssh_manager::exec_command(session, command);
    if (!output) {
        return fail(output.error());
    }
    const auto removed =
        static_cast<std::size_t>(std::count(output->stdout.begin(), output->stdout.end(), '\0'));
    if (removed > 0) {
        upload_log()->info("已清理上次中断留下的临时文件: {} 个", removed);
    }
    return removed;
}

} // namespace sftp_uploader
