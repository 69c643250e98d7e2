#include "sync/batch_replace.h"

#include "core/text_checks.h"
#include "server/shell_quote.h"
#include "sync/remote_folders.h"
#include "sync/temporary_write.h"
#include "sync/upload_backups.h"
#include "sync/upload_run.h"
#include "sync/upload_session.h"

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

// Exit codes of the script's own steps, besides exit_backup.
constexpr int exit_mode = 92;
constexpr int exit_replace = 94;

std::uint64_t random_marker() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

// What the script reported for one file.
struct Status {
    int code = -1; // -1: no report (the script ended before the file)
    bool backed_up = false;
    std::string reason; // what the file's commands printed
};

// What the script printed: each file's report, and what came after the last one.
struct Reports {
    std::map<size_t, Status> statuses;
    std::string trailing;
};

// Settles the backup target of each file at `indices`; those whose backup folder could not
// be made fail here. The files that may go on.
std::vector<size_t> with_backup_targets(UploadSession& session, UploadRun& run,
                                        std::vector<Written>& batch,
                                        const std::vector<size_t>& indices,
                                        std::vector<Step<void>>& results) {
    std::vector<size_t> ready;
    for (size_t k : indices) {
        auto backup = backup_target(session, run, batch[k].remote);
        if (!backup) {
            results[k] = std::unexpected(backup.error());
            continue;
        }
        batch[k].backup = std::move(*backup);
        ready.push_back(k);
    }
    return ready;
}

// The script for the files at `ready`. Each file's report is a line that starts with
// `marker`: "<marker> <index> <code> [<backed up: 0 or 1>]".
std::string replace_script(const std::string& marker, const std::vector<Written>& batch,
                           const std::vector<size_t>& ready) {
    std::string script = fmt::format(
        "m={}\n"
        "replace_one() {{\n"
        "  t=$2; l=$3\n"
        "  if [ -e \"$l\" ]; then chmod --reference=\"$l\" -- \"$t\" && "
        "{{ chown --reference=\"$l\" -- \"$t\" 2>/dev/null; true; }}; "
        "else chmod 644 -- \"$t\"; fi || {{ rm -f -- \"$t\"; echo \"$m $1 {}\"; return; }}\n"
        "  b=0\n"
        "  if [ -n \"$4\" ] && {{ [ -e \"$l\" ] || [ -L \"$l\" ]; }}; then\n"
        "    mkdir -p -- \"$5\" && cp -P -p -- \"$l\" \"$4\" || "
        "{{ rm -f -- \"$t\"; echo \"$m $1 {}\"; return; }}\n"
        "    b=1\n"
        "  fi\n"
        "  mv -f -T -- \"$t\" \"$l\" || {{ rm -f -- \"$t\"; echo \"$m $1 {}\"; return; }}\n"
        "  echo \"$m $1 0 $b\"\n"
        "}}\n",
        marker, exit_mode, exit_backup, exit_replace);
    // The reasons are read by their English texts.
    script += "{\nLC_ALL=C; export LC_ALL\n";
    for (size_t k : ready) {
        const Written& file = batch[k];
        const std::string backup = file.backup.empty() ? "''" : shell::quote(file.backup);
        const std::string backup_folder =
            file.backup.empty() ? "''" : shell::quote(parent_of(file.backup));
        script +=
            fmt::format("replace_one {} {} {} {} {} </dev/null\n", k, shell::quote(file.temporary),
                        shell::quote(file.remote), backup, backup_folder);
    }
    // What a file's commands print on standard error is its reason, in the same stream.
    script += "} 2>&1";
    return script;
}

// The reports in the script's output: the lines before a file's report are its reason.
Reports reports_from(std::string_view output, const std::string& marker) {
    Reports reports;
    std::string& text = reports.trailing;
    const std::string prefix = marker + " ";
    while (!output.empty()) {
        const size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (!line.starts_with(prefix)) {
            text += text.empty() ? "" : "\n";
            text += line;
            continue;
        }
        std::istringstream fields{std::string(line.substr(prefix.size()))};
        size_t k = 0;
        Status status;
        int backed_up = 0;
        if (fields >> k >> status.code) {
            status.backed_up = (fields >> backed_up) && backed_up == 1;
            status.reason = text_checks::trimmed(text);
            reports.statuses[k] = std::move(status);
        }
        text.clear();
    }
    return reports;
}

Step<void> outcome_of(UploadSession& session, UploadRun& run, const Written& file,
                      const Status& status) {
    const std::string& remote = file.remote;
    switch (status.code) {
    case 0:
        break;
    case exit_mode:
        return fault(
            command_cause(session, status.reason),
            AppError::sftp(fmt::format("设置远程文件权限失败 {}: {}", remote, status.reason)));
    case exit_backup:
        return fault(FailureCause::BackupFailed,
                     AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote, status.reason)));
    default:
        return fault(command_cause(session, status.reason),
                     AppError::sftp(fmt::format("替换远程文件失败 {}: {}", remote, status.reason)));
    }
    if (status.backed_up) {
        note_backed_up(run, file.backup);
    }
    return {};
}

} // namespace

void replace_live_files(UploadSession& session, UploadRun& run, std::vector<Written>& batch,
                        const std::vector<size_t>& indices, std::vector<Step<void>>& results) {
    const std::vector<size_t> ready = with_backup_targets(session, run, batch, indices, results);
    if (ready.empty()) {
        return;
    }
    // A marker that no file name can forge: it is drawn anew for each script.
    const std::string marker = fmt::format("velmora-{:016x}", random_marker());
    auto output = session.run_script(replace_script(marker, batch, ready));
    if (!output) {
        for (size_t k : ready) {
            results[k] = fault(session_cause(session), output.error());
        }
        return;
    }
    const Reports reports = reports_from(output->stdout, marker);
    for (size_t k : ready) {
        auto found = reports.statuses.find(k);
        Status status = found != reports.statuses.end() ? found->second : Status{};
        if (status.code == -1) {
            // The script ended before this file: what it printed last tells why.
            status.reason = text_checks::trimmed(reports.trailing + "\n" + output->stderr);
            if (status.reason.empty()) {
                status.reason = fmt::format("脚本提前结束 (退出码 {})", output->exit_code);
            }
        }
        results[k] = outcome_of(session, run, batch[k], status);
    }
}

} // namespace sftp_uploader
