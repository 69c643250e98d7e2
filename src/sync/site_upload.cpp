#include "sync/site_upload.h"

#include "core/logger.h"
#include "core/sha256.h"
#include "core/text_checks.h"
#include "core/thread_start.h"
#include "server/script_shell.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/backup_folder.h"
#include "sync/sftp_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::sftp_uploader");
}

std::shared_ptr<spdlog::logger> backup_log() {
    return logger::get("corvane::modules::ssh_manager");
}

// A file goes out in pieces, each handed to libssh2 whole (it pipelines the piece's requests;
// see SftpChannel), so a piece is at most what is in flight. A piece of about one round trip
// at this rate keeps a distant server's link busy, while a near server is not sent more
// than it takes in at once: data waiting in sshd's buffers costs it copies and reallocations
// (with 1 MiB pieces on loopback, twice the server's CPU time of 128 KiB ones).
constexpr double piece_rate = 128 << 20; // bytes per second
constexpr size_t smallest_piece = 128 << 10;
constexpr size_t largest_piece = 1 << 20;

// A session finishes its written files together once this many are waiting, or this many
// bytes: few enough that progress moves steadily and few temporaries wait at a time.
constexpr size_t batch_files = 64;
constexpr std::uint64_t batch_bytes_limit = 32 << 20;

// Exit codes of the remote commands: no sha256sum at all, and the finishing script's own.
constexpr int exit_no_hash_tool = 127;
constexpr int exit_mode = 92;
constexpr int exit_backup = 93;
constexpr int exit_replace = 94;

std::string parent_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string reason(const CommandOutput& output) {
    return text_checks::trimmed(output.stderr);
}

// The shell lines of a function that copy the live file "$l" into `backup` when it exists,
// printing "backup" on a line of its own, or return exit_backup.
std::string backup_lines(const std::string& backup) {
    return fmt::format(
        "if [ -e \"$l\" ] || [ -L \"$l\" ]; then "
        "mkdir -p -- {} && cp -P -p -- \"$l\" {} || {{ rm -f -- \"$t\"; return {}; }}; "
        "echo backup; fi; ",
        shell::quote(parent_of(backup)), shell::quote(backup), exit_backup);
}

// A failed step of one entry: the error and its cause as the user will read it.
struct Fault {
    FailureCause cause = FailureCause::Other;
    AppError error;
};

template <typename T> using Step = std::expected<T, Fault>;

std::unexpected<Fault> fault(FailureCause cause, AppError error) {
    return std::unexpected(Fault{cause, std::move(error)});
}

// A local file that cannot be opened (gone, or there but unreadable) or read.
std::unexpected<Fault> local_fault(const std::filesystem::path& local, int error, bool opening) {
    const FailureCause cause = opening && (error == ENOENT || error == ENOTDIR)
                                   ? FailureCause::LocalMissing
                                   : FailureCause::LocalUnreadable;
    return fault(cause,
                 AppError::sftp(fmt::format(
                     "读取本地文件失败 {}: {}", local.string(),
                     AppError::from_io(std::error_code(error, std::system_category())).message())));
}

// A file whose temporary is written and waits for the rest of its batch.
struct Written {
    const DiffEntry* entry = nullptr;
    std::string remote;
    std::string temporary;
    std::string local_hash;
    std::uint64_t size = 0;
    std::string backup;    // "" when backups are off or nothing is replaced
    bool verified = false; // the temporary holds exactly what was sent
    bool mode_set = false; // the temporary has the new-file mode
    // The temporary's handle while the answer to its close is still on its way; what the
    // close reports is known once it is taken (take_close).
    std::optional<SftpChannel::File> closing;
    std::optional<Fault> failure; // the close failed: the file's result
};

std::uint64_t random_marker() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

struct Worker {
    Worker(SshSession& own, const std::filesystem::path& local, std::string_view remote,
           const UploadOptions& upload_options, BackupFolder& backup_folder,
           std::atomic<bool>& without_hash_tool)
        : session(own), local_root(local), remote_root(remote), options(upload_options),
          backups(backup_folder), no_hash_tool(without_hash_tool) {}

    SshSession& session;
    std::optional<SftpChannel> sftp;
    std::optional<ScriptShell> shell; // runs the session's remote steps one after another
    const std::filesystem::path& local_root;
    std::string_view remote_root;
    const UploadOptions& options;
    BackupFolder& backups;
    std::atomic<bool>& no_hash_tool;

    std::string piece; // one piece of a file on its way, kept for the session's files
    // The quickest answer to an open so far: the session's round trip, roughly.
    std::optional<std::chrono::duration<double>> round_trip;

    std::string& piece_buffer() {
        const double wanted = round_trip ? round_trip->count() * piece_rate : largest_piece;
        piece.resize(std::clamp(static_cast<size_t>(wanted), smallest_piece, largest_piece));
        return piece;
    }

    // The cause of a failed SFTP request, from the server's status code (taken right after
    // the request). OpenSSH's server answers a full disk with the plain "Failure" status, so
    // then the free space of `folder` tells.
    FailureCause remote_cause(unsigned long status, std::string_view folder = {}) {
        if (session.connection_lost()) {
            return FailureCause::ConnectionLost;
        }
        switch (status) {
        case LIBSSH2_FX_PERMISSION_DENIED:
        case LIBSSH2_FX_WRITE_PROTECT:
            return FailureCause::NoPermission;
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return FailureCause::NoSpace;
        case LIBSSH2_FX_FAILURE:
            if (!folder.empty() && sftp && sftp->nearly_full(folder)) {
                return FailureCause::NoSpace;
            }
            break;
        default:
            break;
        }
        return FailureCause::Other;
    }

    // The cause of a failed remote command or script, from what it printed.
    FailureCause command_cause(std::string_view text) const {
        return session.connection_lost() ? FailureCause::ConnectionLost
                                         : cause_from_server_text(text);
    }

    // An error of the session itself (no answer, channel failed).
    FailureCause session_cause() const {
        return session.connection_lost() ? FailureCause::ConnectionLost : FailureCause::Other;
    }

    Step<void> channel() {
        if (sftp) {
            return {};
        }
        auto opened = SftpChannel::open(session);
        if (!opened) {
            return fault(session_cause(), AppError::sftp(fmt::format("SFTP 通道打开失败: {}",
                                                                     opened.error().message())));
        }
        sftp.emplace(std::move(*opened));
        return {};
    }

    // The session's shell, started on first need and again after it was lost.
    Result<ScriptShell*> script_shell() {
        if (shell && shell->lost()) {
            shell.reset();
        }
        if (!shell) {
            auto started = ScriptShell::start(session);
            if (!started) {
                return fail(started.error());
            }
            shell.emplace(std::move(*started));
        }
        return &*shell;
    }

    Result<CommandOutput> run_script(std::string_view script) {
        auto remote = script_shell();
        if (!remote) {
            return fail(remote.error());
        }
        return (*remote)->run(script);
    }

    // The backup target for `remote_path`, or "" when backups are off. The run's backup
    // folder is made here, when the first file is about to be backed up.
    Step<std::string> backup_target(std::string_view remote_path) {
        if (!options.backup_before) {
            return std::string();
        }
        auto folder = backups.get(session);
        if (!folder) {
            return fault(FailureCause::BackupFailed,
                         AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote_path,
                                                    folder.error().message())));
        }
        return backup_path(*folder, remote_path);
    }

    Step<void> remove(const DiffEntry& entry) {
        if (auto checked = check_relative_path(entry.path); !checked) {
            return fault(FailureCause::Other, checked.error());
        }
        const std::string remote = remote_join(remote_root, entry.path);
        auto backup = backup_target(remote);
        if (!backup) {
            return std::unexpected(backup.error());
        }
        std::string script = fmt::format("remove_one() {{ l={}; t=; LC_ALL=C; export LC_ALL; ",
                                         shell::quote(remote));
        if (!backup->empty()) {
            script += backup_lines(*backup);
        }
        script += "rm -f -- \"$l\"; }\nremove_one";
        auto output = run_script(script);
        if (!output) {
            return fault(session_cause(), output.error());
        }
        if (output->exit_code == exit_backup) {
            return fault(
                FailureCause::BackupFailed,
                AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote, reason(*output))));
        }
        if (output->exit_code != 0) {
            return fault(
                command_cause(reason(*output)),
                AppError::sftp(fmt::format("删除远程文件失败 {}: {}", remote, reason(*output))));
        }
        if (output->stdout.find("backup") != std::string::npos) {
            backups.note_backup();
            backup_log()->info("远程文件已备份: {}", *backup);
        }
        log()->info("远程文件已删除: {}", entry.path);
        return {};
    }

    // "mkdir -p" over the SFTP channel: the missing folders from the top down, with the
    // server's default permissions. A folder another session made meanwhile is fine. The
    // error names the folder that could not be made.
    Step<void> make_folders(const std::string& folder) {
        if (folder.empty() || folder == "/") {
            return {};
        }
        auto made = sftp->make_folder(folder, 0777);
        if (!made && sftp->last_status() == LIBSSH2_FX_NO_SUCH_FILE) {
            if (auto above = make_folders(parent_of(folder)); !above) {
                return above;
            }
            made = sftp->make_folder(folder, 0777);
        }
        if (made) {
            return {};
        }
        const unsigned long status = sftp->last_status();
        auto existing = sftp->stat(folder, true);
        if (existing && LIBSSH2_SFTP_S_ISDIR(existing->permissions)) {
            return {};
        }
        if (existing) {
            return fault(FailureCause::Other, AppError::sftp(fmt::format(
                                                  "无法创建远程目录 {}: 已有同名的文件", folder)));
        }
        return fault(
            remote_cause(status, parent_of(folder)),
            AppError::sftp(fmt::format("无法创建远程目录 {}: {}", folder, made.error().message())));
    }

    // Opens the temporary exclusively: a missing folder is made first, a leftover of an
    // earlier run is removed (never written through).
    Step<SftpChannel::File> open_temporary(const std::string& remote,
                                           const std::string& temporary) {
        const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
        std::optional<Result<SftpChannel::File>> file;
        file.emplace(sftp->open_file(temporary, flags, 0600));
        unsigned long status = *file ? 0 : sftp->last_status();
        for (int attempt = 0; !*file && attempt < 2; ++attempt) {
            if (status == LIBSSH2_FX_NO_SUCH_FILE) {
                if (auto made = make_folders(parent_of(remote)); !made) {
                    return std::unexpected(made.error());
                }
            } else if (!sftp->stat(temporary, false) || !sftp->unlink(temporary)) {
                break;
            }
            file.reset();
            file.emplace(sftp->open_file(temporary, flags, 0600));
            status = *file ? 0 : sftp->last_status();
        }
        if (!*file) {
            return fault(remote_cause(status, parent_of(remote)),
                         AppError::sftp(fmt::format("创建远程文件失败 {}: {}", remote,
                                                    file->error().message())));
        }
        return std::move(**file);
    }

    // A failed write or close of the temporary.
    Fault write_fault(const std::string& remote, const AppError& error) {
        const unsigned long status = sftp->last_status();
        return Fault{
            remote_cause(status, parent_of(remote)),
            AppError::sftp(fmt::format("写入远程文件失败 {}: {}", remote, error.message()))};
    }

    // Sends the local file into the open temporary; the local digest of what was sent.
    Step<std::pair<std::string, std::uint64_t>>
    send(const std::filesystem::path& local, const std::string& remote, SftpChannel::File& file) {
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return local_fault(local, errno, true);
        }
        Sha256 digest;
        std::uint64_t size = 0;
        std::string& buffer = piece_buffer();
        while (true) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                const int error = errno;
                ::close(fd);
                return local_fault(local, error, false);
            }
            if (count == 0) {
                break;
            }
            const std::string_view piece(buffer.data(), static_cast<size_t>(count));
            digest.update(piece);
            size += piece.size();
            if (auto written = file.write_all(piece); !written) {
                ::close(fd);
                return std::unexpected(write_fault(remote, written.error()));
            }
        }
        ::close(fd);
        if (auto closed = file.send_close(); !closed) {
            return std::unexpected(write_fault(remote, closed.error()));
        }
        return std::pair{digest.hex(), size};
    }

    // The digest of the temporary read back over SFTP (when the server has no sha256sum).
    Step<std::string> read_back(const std::string& temporary) {
        auto file = sftp->open_file(temporary, LIBSSH2_FXF_READ, 0);
        if (!file) {
            return fault(
                remote_cause(sftp->last_status()),
                AppError::sftp(fmt::format("打开远程文件验证失败: {}", file.error().message())));
        }
        Sha256 digest;
        std::string& buffer = piece_buffer();
        while (true) {
            auto count = file->read(std::span<char>(buffer.data(), buffer.size()));
            if (!count) {
                return fault(remote_cause(sftp->last_status()),
                             AppError::sftp(
                                 fmt::format("读取远程文件验证失败: {}", count.error().message())));
            }
            if (*count == 0) {
                break;
            }
            digest.update(std::string_view(buffer.data(), *count));
        }
        return digest.hex();
    }

    // Writes the entry's temporary and makes it ready for its batch: the local digest and,
    // on a server without sha256sum, the check by reading back. Any failure removes the
    // temporary while the session still works.
    Step<Written> write_temporary(const DiffEntry& entry) {
        if (auto checked = check_relative_path(entry.path); !checked) {
            return fault(FailureCause::Other, checked.error());
        }
        if (auto opened = channel(); !opened) {
            return std::unexpected(opened.error());
        }
        Written written;
        written.entry = &entry;
        written.remote = remote_join(remote_root, entry.path);
        written.temporary = temporary_path(written.remote);
        const auto opening = std::chrono::steady_clock::now();
        auto file = open_temporary(written.remote, written.temporary);
        if (!file) {
            return std::unexpected(file.error());
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - opening;
        round_trip = round_trip ? std::min(*round_trip, took) : took;
        auto sent = send(local_root / entry.path, written.remote, *file);
        written.closing.emplace(std::move(*file));
        auto ready = [&]() -> Step<void> {
            if (!sent) {
                return std::unexpected(sent.error());
            }
            written.local_hash = std::move(sent->first);
            written.size = sent->second;
            if (options.after_temporary_written || no_hash_tool) {
                // What follows works on the closed file.
                if (take_close(written); written.failure) {
                    return std::unexpected(*written.failure);
                }
            }
            if (options.after_temporary_written) {
                options.after_temporary_written(session, written.temporary);
            }
            if (no_hash_tool) {
                return check_by_reading_back(written);
            }
            return {};
        }();
        if (!ready) {
            written.closing.reset();
            if (!session.connection_lost()) {
                (void)sftp->unlink(written.temporary); // the live file is untouched
            }
            return std::unexpected(ready.error());
        }
        return written;
    }

    // Takes the answer to the temporary's close; a failed close is the file's result.
    void take_close(Written& written) {
        if (!written.closing) {
            return;
        }
        auto closed = written.closing->close();
        written.closing.reset();
        if (!closed) {
            written.failure = write_fault(written.remote, closed.error());
        }
    }

    // The check without sha256sum on the server: the temporary read back and hashed here.
    Step<void> check_by_reading_back(Written& written) {
        auto remote_hash = read_back(written.temporary);
        if (!remote_hash) {
            return std::unexpected(remote_hash.error());
        }
        if (*remote_hash != written.local_hash) {
            return mismatch(*written.entry, written.local_hash, *remote_hash);
        }
        written.verified = true;
        return {};
    }

    // Starts the check of the batch's temporaries on the session's shell: one sha256sum over
    // all of them, after giving them the new-file mode (a file that replaces a live one takes
    // the live file's mode later). The session can go on writing while it runs; its answer
    // goes to `checked`. False when no temporary waits for this check (all read back).
    Result<bool> send_check(std::vector<Written>& batch) {
        for (Written& file : batch) {
            take_close(file); // answered long since: the server works through requests in order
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
        auto remote = script_shell();
        if (!remote) {
            return fail(remote.error());
        }
        // A failed chmod returns 124 before anything is hashed; sha256sum leaves the digest
        // of a file it cannot read out (status 1), and a missing sha256sum gives 127.
        const std::string script = fmt::format(
            "check_all() {{ chmod 644 -- \"$@\" || return 124; sha256sum -z -- \"$@\"; }}\n"
            "check_all{}",
            names);
        if (auto sent = (*remote)->send(script); !sent) {
            return fail(sent.error());
        }
        return true;
    }

    // The answer to send_check: the temporaries' digests against the local ones; where the
    // server has no sha256sum, each is read back. A failed check is that file's result.
    void checked(std::vector<Written>& batch, const Result<CommandOutput>& output,
                 std::vector<Step<void>>& results) {
        const bool no_tool = output && output->exit_code == exit_no_hash_tool;
        if (no_tool) {
            no_hash_tool = true;
        }
        const bool modes_set = output && output->exit_code != 124 && !no_tool;
        const Digests digests = output ? digests_from(output->stdout) : Digests{};
        for (size_t k = 0; k < batch.size(); ++k) {
            Written& file = batch[k];
            if (file.verified || !results[k]) {
                continue;
            }
            file.mode_set = modes_set;
            const auto found = digests.find(file.temporary);
            if (!output) {
                results[k] =
                    fault(session_cause(), AppError::sftp(fmt::format("读取远程文件验证失败: {}",
                                                                      output.error().message())));
            } else if (no_tool) {
                results[k] = check_by_reading_back(file);
            } else if (found == digests.end()) {
                const std::string text = text_checks::trimmed(output->stderr);
                results[k] = fault(command_cause(text),
                                   AppError::sftp(fmt::format("读取远程文件验证失败: {}", text)));
            } else if (found->second != file.local_hash) {
                results[k] = mismatch(*file.entry, file.local_hash, found->second);
            } else {
                file.verified = true;
            }
        }
    }

    // Finishes a batch of written temporaries. After the check, a new file takes the new-file
    // mode and is renamed into place over SFTP, which never replaces anything; a file whose
    // live copy exists goes through one remote script for the batch: the live file's mode,
    // the backup, then `mv -f -T` over it. A failure affects its own file only: its temporary
    // is removed (while the session works) and its live file stays as it was. One result
    // per file, in order.
    std::vector<Step<void>> finish(std::vector<Written>& batch,
                                   const std::optional<Result<CommandOutput>>& check_answer) {
        std::vector<Step<void>> results(batch.size());
        for (size_t k = 0; k < batch.size(); ++k) {
            take_close(batch[k]);
            if (batch[k].failure) {
                results[k] = std::unexpected(*batch[k].failure);
            }
        }
        if (check_answer) {
            checked(batch, *check_answer, results);
        }
        std::vector<size_t> replacing;
        for (size_t k = 0; k < batch.size(); ++k) {
            if (!results[k]) {
                continue;
            }
            if (batch[k].entry->kind != DiffKind::Added) {
                replacing.push_back(k);
                continue;
            }
            const Written& file = batch[k];
            if (auto mode =
                    file.mode_set ? VoidResult{} : sftp->set_permissions(file.temporary, 0644);
                !mode) {
                results[k] =
                    fault(remote_cause(sftp->last_status()),
                          AppError::sftp(fmt::format("设置远程文件权限失败 {}: {}", file.remote,
                                                     mode.error().message())));
            } else if (auto renamed = sftp->rename_new(file.temporary, file.remote); !renamed) {
                const unsigned long status = sftp->last_status();
                if (sftp->stat(file.remote, false)) {
                    replacing.push_back(k); // it exists by now: replaced as any other
                } else {
                    results[k] =
                        fault(remote_cause(status),
                              AppError::sftp(fmt::format("替换远程文件失败 {}: {}", file.remote,
                                                         renamed.error().message())));
                }
            }
        }
        if (!replacing.empty()) {
            replace(batch, replacing, results);
        }
        for (size_t k = 0; k < batch.size(); ++k) {
            if (!results[k]) {
                if (!session.connection_lost()) {
                    (void)sftp->unlink(batch[k].temporary); // mostly gone already
                }
            } else {
                log()->info("文件上传成功: {} ({} bytes, hash={})", batch[k].entry->path,
                            batch[k].size, batch[k].local_hash.substr(0, 16));
            }
        }
        return results;
    }

    // What the script reported for one file.
    struct Status {
        int code = -1; // -1: no report (the script ended before the file)
        bool backed_up = false;
        std::string reason; // what the file's commands printed
    };

    // The checked temporaries at `indices` replace their live files, in one remote script.
    // Their backup targets are settled first, so the run's backup folder is made only now.
    void replace(std::vector<Written>& batch, const std::vector<size_t>& indices,
                 std::vector<Step<void>>& results) {
        std::vector<size_t> ready;
        for (size_t k : indices) {
            auto backup = backup_target(batch[k].remote);
            if (!backup) {
                results[k] = std::unexpected(backup.error());
                continue;
            }
            batch[k].backup = std::move(*backup);
            ready.push_back(k);
        }
        if (ready.empty()) {
            return;
        }
        // Each file's report starts with a marker that no file name can forge: it is drawn
        // anew for each script.
        const std::string marker = fmt::format("velmora-{:016x}", random_marker());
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
            script += fmt::format("replace_one {} {} {} {} {} </dev/null\n", k,
                                  shell::quote(file.temporary), shell::quote(file.remote), backup,
                                  backup_folder);
        }
        // What a file's commands print on standard error is its reason, in the same stream.
        script += "} 2>&1";
        auto output = run_script(script);
        if (!output) {
            for (size_t k : ready) {
                results[k] = fault(session_cause(), output.error());
            }
            return;
        }
        std::map<size_t, Status> statuses;
        std::string text;
        std::string_view rest = output->stdout;
        const std::string prefix = marker + " ";
        while (!rest.empty()) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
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
                statuses[k] = std::move(status);
            }
            text.clear();
        }
        for (size_t k : ready) {
            auto found = statuses.find(k);
            Status status = found != statuses.end() ? found->second : Status{};
            if (status.code == -1) {
                // The script ended before this file: what it printed last tells why.
                status.reason = text_checks::trimmed(text + "\n" + output->stderr);
                if (status.reason.empty()) {
                    status.reason = fmt::format("脚本提前结束 (退出码 {})", output->exit_code);
                }
            }
            results[k] = outcome_of(batch[k], status);
        }
    }

    Step<void> outcome_of(const Written& file, const Status& status) {
        const std::string& remote = file.remote;
        switch (status.code) {
        case 0:
            break;
        case exit_mode:
            return fault(
                command_cause(status.reason),
                AppError::sftp(fmt::format("设置远程文件权限失败 {}: {}", remote, status.reason)));
        case exit_backup:
            return fault(
                FailureCause::BackupFailed,
                AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote, status.reason)));
        default:
            return fault(
                command_cause(status.reason),
                AppError::sftp(fmt::format("替换远程文件失败 {}: {}", remote, status.reason)));
        }
        if (status.backed_up) {
            backups.note_backup();
            backup_log()->info("远程文件已备份: {}", file.backup);
        }
        return {};
    }

    static std::unexpected<Fault> mismatch(const DiffEntry& entry, const std::string& local_hash,
                                           const std::string& remote_hash) {
        return fault(
            FailureCause::Mismatch,
            AppError::sftp(fmt::format("文件校验失败 {}: 本地hash={} 远程hash={}", entry.path,
                                       local_hash.substr(0, 16), remote_hash.substr(0, 16))));
    }
};

enum class Done : std::uint8_t { Pending, Succeeded, Failed, Skipped };

// The exact name pattern of temporary_path's names, for find's -name.
std::string temporary_name_pattern() {
    std::string pattern = ".velmora-upload-";
    for (int i = 0; i < 16; ++i) {
        pattern += "[0-9a-f]";
    }
    return pattern + ".tmp";
}

} // namespace

std::string temporary_path(std::string_view remote_path) {
    const size_t slash = remote_path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : remote_path.substr(0, slash + 1);
    const std::string_view name =
        slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    return fmt::format("{}.velmora-upload-{}.tmp", folder, sha256_hex(name).substr(0, 16));
}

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
        log()->info("已清理上次中断留下的临时文件: {} 个", removed);
    }
    return removed;
}

VoidResult make_remote_root(SshSession& session, std::string_view remote_root) {
    auto sftp = SftpChannel::open(session);
    if (!sftp) {
        return fail(AppError::sftp(fmt::format("SFTP 通道打开失败: {}", sftp.error().message())));
    }
    if (sftp->stat(remote_root, true)) {
        return {};
    }
    std::string root(remote_root);
    while (root.size() > 1 && root.ends_with('/')) {
        root.pop_back();
    }
    // Made from the topmost missing folder down, so the error names the one that failed.
    std::vector<std::string> missing;
    for (std::string folder = root; !folder.empty() && folder != "/"; folder = parent_of(folder)) {
        if (sftp->stat(folder, true)) {
            break;
        }
        missing.push_back(folder);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (auto made = sftp->make_folder(*folder, 0777); !made) {
            const unsigned long status = sftp->last_status();
            if (auto existing = sftp->stat(*folder, true);
                existing && LIBSSH2_SFTP_S_ISDIR(existing->permissions)) {
                continue; // made meanwhile
            }
            const FailureCause cause = session.connection_lost() ? FailureCause::ConnectionLost
                                       : status == LIBSSH2_FX_PERMISSION_DENIED
                                           ? FailureCause::NoPermission
                                           : cause_from_server_text(made.error().message());
            UploadFailure named{*folder, false, cause, made.error()};
            return fail(
                AppError::sftp(fmt::format("无法创建远程目录 {}: {}", *folder, named.reason())));
        }
        log()->info("已创建远程目录: {}", *folder);
    }
    return {};
}

UploadOutcome upload_entries(SshSession& session, const SessionOpener& open_more,
                             const std::filesystem::path& local_root, std::string_view remote_root,
                             const std::vector<DiffEntry>& entries, const UploadOptions& options,
                             const std::function<void(const UploadReport&)>& progress) {
    BackupFolder backups(options.backup_base);
    std::atomic<bool> no_hash_tool{false};
    std::atomic<bool> lost{false}; // a session's connection broke off: no further entry starts
    std::vector<Done> done(entries.size(), Done::Pending);
    std::vector<std::optional<UploadFailure>> failures(entries.size());
    std::atomic<size_t> next{0};
    std::mutex report_mutex;
    size_t cursor = 0;
    size_t reported_succeeded = 0;
    size_t reported_failed = 0;

    // Progress is reported in list order: an entry finished early waits for those before it.
    const auto record = [&](size_t index, Done result, std::optional<UploadFailure> failure) {
        std::lock_guard lock(report_mutex);
        done[index] = result;
        if (failure) {
            log()->warn("{}", failure->text());
        }
        failures[index] = std::move(failure);
        while (cursor < entries.size() && done[cursor] != Done::Pending) {
            const Done finished = done[cursor];
            reported_succeeded += finished == Done::Succeeded ? 1 : 0;
            reported_failed += finished == Done::Failed ? 1 : 0;
            if (finished != Done::Skipped && entries[cursor].kind != DiffKind::Deleted &&
                progress) {
                progress({reported_succeeded, reported_failed, entries.size()});
            }
            ++cursor;
        }
    };
    const auto failure_of = [](const DiffEntry& entry, const Fault& fault) {
        return UploadFailure{entry.path, entry.kind == DiffKind::Deleted, fault.cause, fault.error};
    };

    // Each session writes the temporaries of the entries it takes and finishes them a batch
    // at a time on its remote shell: the server starts a few processes per batch instead of
    // a command channel and a shell per file, and one batch is checked there while the
    // session writes the next.
    const auto work = [&](SshSession& own) {
        Worker worker(own, local_root, remote_root, options, backups, no_hash_tool);
        struct Batch {
            std::vector<Written> files;
            std::vector<size_t> indices;
            std::uint64_t bytes = 0;
        };
        Batch batch;
        std::optional<Batch> checking; // its check runs on the server
        const auto note_loss = [&] {
            if (own.connection_lost()) {
                lost = true;
            }
        };
        const auto report = [&](Batch& done,
                                const std::optional<Result<CommandOutput>>& check_answer) {
            auto results = worker.finish(done.files, check_answer);
            for (size_t k = 0; k < done.files.size(); ++k) {
                const DiffEntry& entry = *done.files[k].entry;
                record(done.indices[k], results[k] ? Done::Succeeded : Done::Failed,
                       results[k] ? std::nullopt
                                  : std::optional(failure_of(entry, results[k].error())));
            }
            note_loss();
        };
        // Finishes the batch being checked once its answer is in, or at once with `wait`.
        const auto finish_checking = [&](bool wait) {
            if (!checking) {
                return;
            }
            std::optional<Result<CommandOutput>> answer;
            if (wait) {
                answer = worker.shell->wait();
            } else if (auto polled = worker.shell->poll(); !polled) {
                answer = fail(polled.error());
            } else if (*polled) {
                answer = std::move(**polled);
            } else {
                return; // still running
            }
            Batch done = std::move(*checking);
            checking.reset();
            report(done, answer);
        };
        const auto finish_batch = [&] {
            if (batch.files.empty()) {
                return;
            }
            finish_checking(true); // one batch at a time on the shell
            auto sent = worker.send_check(batch.files);
            if (sent && *sent) {
                checking = std::move(batch);
            } else if (sent) {
                report(batch, std::nullopt); // every file was read back already
            } else {
                report(batch, Result<CommandOutput>(fail(sent.error())));
            }
            batch = Batch{};
        };
        for (size_t index = 0; !lost && (index = next++) < entries.size();) {
            const DiffEntry& entry = entries[index];
            if (entry.kind == DiffKind::Deleted) {
                if (!options.sync_delete) {
                    record(index, Done::Skipped, std::nullopt);
                    continue;
                }
                finish_checking(true); // the shell answers in order
                auto removed = worker.remove(entry);
                record(index, removed ? Done::Succeeded : Done::Failed,
                       removed ? std::nullopt : std::optional(failure_of(entry, removed.error())));
                note_loss();
                continue;
            }
            auto written = worker.write_temporary(entry);
            if (!written) {
                record(index, Done::Failed, failure_of(entry, written.error()));
                note_loss();
            } else {
                batch.bytes += written->size;
                batch.files.push_back(std::move(*written));
                batch.indices.push_back(index);
                if (batch.files.size() >= batch_files || batch.bytes >= batch_bytes_limit) {
                    finish_batch();
                }
            }
            finish_checking(false);
        }
        finish_batch();
        finish_checking(true);
    };

    {
        std::vector<std::jthread> helpers;
        const unsigned extra =
            std::min<size_t>(options.sessions, entries.size()) > 1
                ? static_cast<unsigned>(std::min<size_t>(options.sessions, entries.size()) - 1)
                : 0;
        for (unsigned i = 0; i < extra && open_more; ++i) {
            helpers.push_back(thread_start::start_joined([&] {
                auto own = open_more();
                if (own) {
                    work(*own); // a session that cannot be opened leaves its share to the others
                }
            }));
        }
        work(session);
    }
    if (!session.connection_lost()) {
        backups.remove_if_unused(session);
    }

    UploadOutcome outcome;
    outcome.connection_lost = lost;
    for (size_t index = 0; index < entries.size(); ++index) {
        switch (done[index]) {
        case Done::Succeeded:
            ++outcome.succeeded;
            break;
        case Done::Failed:
            outcome.failures.push_back(std::move(*failures[index]));
            break;
        case Done::Pending:
            // Left when the connection broke off; a deletion that was off counts for nothing.
            if (entries[index].kind != DiffKind::Deleted || options.sync_delete) {
                ++outcome.not_attempted;
            }
            break;
        case Done::Skipped:
            break;
        }
    }
    if (lost) {
        log()->warn("连接已中断，上传停止: {} 项未上传", outcome.not_attempted);
    }
    return outcome;
}

} // namespace sftp_uploader
