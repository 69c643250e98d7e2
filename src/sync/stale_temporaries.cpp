#include "sync/stale_temporaries.h"

#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/sftp_uploader.h"
#include "sync/site_upload.h"
#include "sync/temporary_name.h"
#include "sync/upload_log.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// A command goes to the server in one SSH packet, which libssh2 bounds at about 32 KB (and
// the server's shell takes it as one argument, which Linux bounds at 128 KiB): past this
// many bytes of names, a further command takes the rest.
constexpr size_t names_per_command = 16 << 10;

// Removes the named files with one command; how many it removed. A name already gone is not
// counted.
Result<std::size_t> remove_named(SshSession& session, std::string_view root,
                                 std::span<const std::string> names) {
    std::string quoted;
    for (const std::string& name : names) {
        quoted += ' ';
        quoted += shell::quote(remote_join(root, name));
    }
    const std::string command = fmt::format(
        "for t in{}; do [ -e \"$t\" ] && rm -f -- \"$t\" 2>/dev/null && printf .; done; exit 0",
        quoted);
    auto output = ssh_manager::exec_command(session, command);
    if (!output) {
        return fail(output.error());
    }
    return static_cast<std::size_t>(std::count(output->stdout.begin(), output->stdout.end(), '.'));
}

} // namespace

Result<std::vector<std::string>> find_stale_temporaries(SshSession& session,
                                                        std::string_view root) {
    const std::string command = fmt::format(
        "cd -- {} 2>/dev/null || exit 0; find . -type f -name {} -print0 2>/dev/null; exit 0",
        shell::quote(root), shell::quote(temporary_name_pattern()));
    auto output = ssh_manager::exec_command(session, command);
    if (!output) {
        return fail(output.error());
    }
    std::vector<std::string> found;
    std::string_view rest = output->stdout;
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\0'), rest.size());
        std::string_view path = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!path.starts_with("./")) {
            continue;
        }
        path.remove_prefix(2); // "./a/.velmora-upload-….tmp"
        if (is_temporary_path(path) && check_relative_path(path)) {
            found.emplace_back(path);
        }
    }
    return found;
}

Result<std::size_t> remove_temporaries(SshSession& session, std::string_view root,
                                       const std::vector<std::string>& names) {
    std::size_t removed = 0;
    for (size_t first = 0; first < names.size();) {
        size_t end = first;
        for (size_t bytes = 0; end < names.size() && (end == first || bytes < names_per_command);
             ++end) {
            bytes += root.size() + names[end].size();
        }
        auto count = remove_named(session, root, std::span(names).subspan(first, end - first));
        if (!count) {
            return fail(count.error());
        }
        removed += *count;
        first = end;
    }
    if (removed > 0) {
        upload_log()->info("已清理上次中断留下的临时文件: {} 个", removed);
    }
    return removed;
}

Result<std::size_t> remove_stale_temporaries(SshSession& session, std::string_view remote_root) {
    auto found = find_stale_temporaries(session, remote_root);
    if (!found) {
        return fail(found.error());
    }
    return remove_temporaries(session, remote_root, *found);
}

} // namespace sftp_uploader
