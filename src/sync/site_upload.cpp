#include "sync/site_upload.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "core/thread_start.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/sftp_channel.h"
#include "sync/sha256_hex.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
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

constexpr size_t piece_size = 1 << 20; // libssh2 pipelines a large write; see SftpChannel

// Exit codes of the finishing script.
constexpr int exit_no_hash_tool = 127;
constexpr int exit_unreadable = 90;
constexpr int exit_mismatch = 91;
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

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

// The run's backup folder, made on first need: "<base>/<stamp>" or "<base>/<stamp>-n" when
// another run of the same second has that one. Shared by the run's sessions.
class BackupFolder {
public:
    BackupFolder(std::string base) : base_(std::move(base)) {}

    Result<std::string> get(SshSession& session) {
        std::lock_guard lock(mutex_);
        if (!folder_ && !error_) {
            folder_ = create(session);
            if (!*folder_) {
                error_ = folder_->error();
                folder_.reset();
            }
        }
        if (error_) {
            return fail(*error_);
        }
        return **folder_;
    }

private:
    Result<std::string> create(SshSession& session) {
        std::string base = base_;
        if (base.empty()) {
            auto sftp = SftpChannel::open(session);
            if (!sftp) {
                return fail(sftp.error());
            }
            auto home = sftp->realpath(".");
            if (!home) {
                return fail(home.error());
            }
            base = *home + "/.velmora-backups";
        }
        const std::string command = fmt::format(
            "b={}; s={}; mkdir -p -m 700 -- \"$b\" || exit 1; d=\"$b/$s\"; n=0; "
            "while ! mkdir -- \"$d\" 2>/dev/null; do n=$((n+1)); [ $n -le 99 ] || exit 1; "
            "d=\"$b/$s-$n\"; done; printf '%s' \"$d\"",
            shell::quote(base), shell::quote(local_time_stamp()));
        auto output = ssh_manager::exec_command(session, command);
        if (!output) {
            return fail(output.error());
        }
        if (output->exit_code != 0 || output->stdout.empty()) {
            return fail(
                AppError::sftp(fmt::format("无法创建备份目录 {}: {}", base, reason(*output))));
        }
        return output->stdout;
    }

    std::mutex mutex_;
    std::string base_;
    std::optional<Result<std::string>> folder_;
    std::optional<AppError> error_;
};

// The backup's path: the run folder, then the remote path without its leading "/".
std::string backup_path(const std::string& folder, std::string_view remote_path) {
    while (remote_path.starts_with('/')) {
        remote_path.remove_prefix(1);
    }
    return fmt::format("{}/{}", folder, remote_path);
}

// The shell lines that copy the live file "$l" into `backup` when it exists, printing
// "backup" on a line of its own, or end the script with exit_backup.
std::string backup_lines(const std::string& backup) {
    return fmt::format(
        "if [ -e \"$l\" ] || [ -L \"$l\" ]; then "
        "mkdir -p -- {} && cp -P -p -- \"$l\" {} || {{ rm -f -- \"$t\"; exit {}; }}; "
        "echo backup; fi; ",
        shell::quote(parent_of(backup)), shell::quote(backup), exit_backup);
}

struct Worker {
    SshSession& session;
    std::optional<SftpChannel> sftp;
    const std::filesystem::path& local_root;
    std::string_view remote_root;
    const UploadOptions& options;
    BackupFolder& backups;
    std::atomic<bool>& no_hash_tool;

    VoidResult channel() {
        if (sftp) {
            return {};
        }
        auto opened = SftpChannel::open(session);
        if (!opened) {
            return fail(
                AppError::sftp(fmt::format("SFTP 通道打开失败: {}", opened.error().message())));
        }
        sftp.emplace(std::move(*opened));
        return {};
    }

    // The backup target for `remote_path`, or "" when backups are off.
    Result<std::string> backup_target(std::string_view remote_path) {
        if (!options.backup_before) {
            return std::string();
        }
        auto folder = backups.get(session);
        if (!folder) {
            return fail(AppError::sftp(
                fmt::format("远程文件备份失败 {}: {}", remote_path, folder.error().message())));
        }
        return backup_path(*folder, remote_path);
    }

    VoidResult remove(const DiffEntry& entry) {
        if (auto checked = check_relative_path(entry.path); !checked) {
            return checked;
        }
        const std::string remote = remote_join(remote_root, entry.path);
        auto backup = backup_target(remote);
        if (!backup) {
            return fail(backup.error());
        }
        std::string script = fmt::format("l={}; t=; ", shell::quote(remote));
        if (!backup->empty()) {
            script += backup_lines(*backup);
        }
        script += "rm -f -- \"$l\"";
        auto output = ssh_manager::exec_command(session, script);
        if (!output) {
            return fail(output.error());
        }
        if (output->exit_code == exit_backup) {
            return fail(
                AppError::sftp(fmt::format("远程文件备份失败 {}: {}", remote, reason(*output))));
        }
        if (output->exit_code != 0) {
            return fail(
                AppError::sftp(fmt::format("删除远程文件失败 {}: {}", remote, reason(*output))));
        }
        if (output->stdout.find("backup") != std::string::npos) {
            backup_log()->info("远程文件已备份: {}", *backup);
        }
        log()->info("远程文件已删除: {}", entry.path);
        return {};
    }

    // Opens the temporary exclusively: a missing folder is made first, a leftover of an
    // earlier run is removed (never written through).
    Result<SftpChannel::File> open_temporary(const std::string& remote,
                                             const std::string& temporary) {
        const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
        std::optional<Result<SftpChannel::File>> file;
        file.emplace(sftp->open_file(temporary, flags, 0600));
        for (int attempt = 0; !*file && attempt < 2; ++attempt) {
            const unsigned long status = sftp->last_status();
            if (status == LIBSSH2_FX_NO_SUCH_FILE) {
                const std::string parent = parent_of(remote);
                auto made =
                    ssh_manager::exec_command(session, "mkdir -p -- " + shell::quote(parent));
                if (!made) {
                    return fail(made.error());
                }
                if (made->exit_code != 0) {
                    log()->warn("创建远程目录 {}: {}", parent, reason(*made));
                }
            } else if (!sftp->stat(temporary, false) || !sftp->unlink(temporary)) {
                break;
            }
            file.reset();
            file.emplace(sftp->open_file(temporary, flags, 0600));
        }
        if (!*file) {
            return fail(AppError::sftp(
                fmt::format("创建远程文件失败 {}: {}", remote, file->error().message())));
        }
        return std::move(**file);
    }

    // Sends the local file into the open temporary; the local digest of what was sent.
    Result<std::pair<std::string, std::uint64_t>>
    send(const std::filesystem::path& local, const std::string& remote, SftpChannel::File& file) {
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(AppError::sftp(fmt::format(
                "读取本地文件失败 {}: {}", local.string(),
                AppError::from_io(std::error_code(errno, std::system_category())).message())));
        }
        Sha256 digest;
        std::uint64_t size = 0;
        std::string buffer(piece_size, '\0');
        while (true) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                const auto error = std::error_code(errno, std::system_category());
                ::close(fd);
                return fail(AppError::sftp(fmt::format("读取本地文件失败 {}: {}", local.string(),
                                                       AppError::from_io(error).message())));
            }
            if (count == 0) {
                break;
            }
            const std::string_view piece(buffer.data(), static_cast<size_t>(count));
            digest.update(piece);
            size += piece.size();
            if (auto written = file.write_all(piece); !written) {
                ::close(fd);
                return fail(AppError::sftp(
                    fmt::format("写入远程文件失败 {}: {}", remote, written.error().message())));
            }
        }
        ::close(fd);
        if (auto closed = file.close(); !closed) {
            return fail(AppError::sftp(
                fmt::format("写入远程文件失败 {}: {}", remote, closed.error().message())));
        }
        return std::pair{digest.hex(), size};
    }

    // The digest of the temporary read back over SFTP (when the server has no sha256sum).
    Result<std::string> read_back(const std::string& temporary) {
        auto file = sftp->open_file(temporary, LIBSSH2_FXF_READ, 0);
        if (!file) {
            return fail(
                AppError::sftp(fmt::format("打开远程文件验证失败: {}", file.error().message())));
        }
        Sha256 digest;
        std::string buffer(piece_size, '\0');
        while (true) {
            auto count = file->read(std::span<char>(buffer.data(), buffer.size()));
            if (!count) {
                return fail(AppError::sftp(
                    fmt::format("读取远程文件验证失败: {}", count.error().message())));
            }
            if (*count == 0) {
                break;
            }
            digest.update(std::string_view(buffer.data(), *count));
        }
        return digest.hex();
    }

    // Checks the temporary, gives it the live file's mode (0644 for a new file), backs the
    // live file up and moves the temporary over it, all in one remote script.
    Result<CommandOutput> finish(const std::string& remote, const std::string& temporary,
                                 const std::string& local_hash, const std::string& backup,
                                 bool check_on_server) {
        std::string script =
            fmt::format("t={}; l={}; ", shell::quote(temporary), shell::quote(remote));
        if (check_on_server) {
            script += fmt::format(
                "s=$(sha256sum < \"$t\"); c=$?; [ $c -ne 127 ] || exit {}; "
                "[ $c -eq 0 ] || {{ rm -f -- \"$t\"; exit {}; }}; s=${{s%% *}}; "
                "printf '%s\\n' \"$s\"; [ \"$s\" = {} ] || {{ rm -f -- \"$t\"; exit {}; }}; ",
                exit_no_hash_tool, exit_unreadable, shell::quote(local_hash), exit_mismatch);
        }
        script += fmt::format("if [ -e \"$l\" ]; then chmod --reference=\"$l\" -- \"$t\" && "
                              "{{ chown --reference=\"$l\" -- \"$t\" 2>/dev/null; true; }}; "
                              "else chmod 644 -- \"$t\"; fi || {{ rm -f -- \"$t\"; exit {}; }}; ",
                              exit_mode);
        if (!backup.empty()) {
            script += backup_lines(backup);
        }
        script += fmt::format("mv -f -T -- \"$t\" \"$l\" || {{ rm -f -- \"$t\"; exit {}; }}",
                              exit_replace);
        return ssh_manager::exec_command(session, script);
    }

    VoidResult upload(const DiffEntry& entry) {
        if (auto checked = check_relative_path(entry.path); !checked) {
            return checked;
        }
        if (auto opened = channel(); !opened) {
            return opened;
        }
        const std::string remote = remote_join(remote_root, entry.path);
        const std::filesystem::path local = local_root / entry.path;
        const std::string temporary = temporary_path(remote);
        auto file = open_temporary(remote, temporary);
        if (!file) {
            return fail(file.error());
        }
        auto sent = send(local, remote, *file);
        auto outcome = [&]() -> VoidResult {
            if (!sent) {
                return fail(sent.error());
            }
            const auto& [local_hash, size] = *sent;
            if (options.after_temporary_written) {
                options.after_temporary_written(session, temporary);
            }
            auto backup = backup_target(remote);
            if (!backup) {
                return fail(backup.error());
            }
            bool check_on_server = !no_hash_tool;
            if (!check_on_server) {
                auto remote_hash = read_back(temporary);
                if (!remote_hash) {
                    return fail(remote_hash.error());
                }
                if (*remote_hash != local_hash) {
                    return mismatch(entry, local_hash, *remote_hash);
                }
            }
            auto output = finish(remote, temporary, local_hash, *backup, check_on_server);
            if (output && output->exit_code == exit_no_hash_tool) {
                no_hash_tool = true;
                auto remote_hash = read_back(temporary);
                if (!remote_hash) {
                    return fail(remote_hash.error());
                }
                if (*remote_hash != local_hash) {
                    return mismatch(entry, local_hash, *remote_hash);
                }
                output = finish(remote, temporary, local_hash, *backup, false);
            }
            if (!output) {
                return fail(output.error());
            }
            switch (output->exit_code) {
            case 0:
                break;
            case exit_unreadable:
                return fail(
                    AppError::sftp(fmt::format("读取远程文件验证失败: {}", reason(*output))));
            case exit_mismatch:
                return mismatch(entry, local_hash, text_checks::trimmed(output->stdout));
            case exit_mode:
                return fail(AppError::sftp(
                    fmt::format("设置远程文件权限失败 {}: {}", remote, reason(*output))));
            case exit_backup:
                return fail(AppError::sftp(
                    fmt::format("远程文件备份失败 {}: {}", remote, reason(*output))));
            default:
                return fail(AppError::sftp(
                    fmt::format("替换远程文件失败 {}: {}", remote, reason(*output))));
            }
            if (output->stdout.find("backup") != std::string::npos) {
                backup_log()->info("远程文件已备份: {}", *backup);
            }
            log()->info("文件上传成功: {} ({} bytes, hash={})", entry.path, size,
                        local_hash.substr(0, 16));
            return {};
        }();
        if (!outcome) {
            (void)sftp->unlink(temporary); // mostly gone already; the live file is untouched
        }
        return outcome;
    }

    static VoidResult mismatch(const DiffEntry& entry, const std::string& local_hash,
                               const std::string& remote_hash) {
        return fail(
            AppError::sftp(fmt::format("文件校验失败 {}: 本地hash={} 远程hash={}", entry.path,
                                       local_hash.substr(0, 16), remote_hash.substr(0, 16))));
    }
};

enum class Done : std::uint8_t { Pending, Succeeded, Failed, Skipped };

} // namespace

std::string temporary_path(std::string_view remote_path) {
    const size_t slash = remote_path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : remote_path.substr(0, slash + 1);
    const std::string_view name =
        slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    return fmt::format("{}.velmora-upload-{}.tmp", folder, sha256_hex(name).substr(0, 16));
}

UploadOutcome upload_entries(SshSession& session, const SessionOpener& open_more,
                             const std::filesystem::path& local_root, std::string_view remote_root,
                             const std::vector<DiffEntry>& entries, const UploadOptions& options,
                             const std::function<void(const UploadReport&)>& progress) {
    BackupFolder backups(options.backup_base);
    std::atomic<bool> no_hash_tool{false};
    std::vector<Done> done(entries.size(), Done::Pending);
    std::vector<std::string> failure_texts(entries.size());
    std::atomic<size_t> next{0};
    std::mutex report_mutex;
    size_t cursor = 0;
    UploadOutcome outcome;

    // Results are reported in list order: an entry finished early waits for those before it.
    const auto record = [&](size_t index, Done result, std::string failure) {
        std::lock_guard lock(report_mutex);
        done[index] = result;
        if (!failure.empty()) {
            log()->warn("{}", failure); // the window shows only the count
        }
        failure_texts[index] = std::move(failure);
        while (cursor < entries.size() && done[cursor] != Done::Pending) {
            const Done finished = done[cursor];
            if (finished == Done::Succeeded) {
                ++outcome.succeeded;
            } else if (finished == Done::Failed) {
                outcome.failures.push_back(std::move(failure_texts[cursor]));
            }
            if (finished != Done::Skipped && entries[cursor].kind != DiffKind::Deleted &&
                progress) {
                progress({outcome.succeeded, outcome.failures.size(), entries.size()});
            }
            ++cursor;
        }
    };

    const auto work = [&](SshSession& own) {
        Worker worker{own, std::nullopt, local_root, remote_root, options, backups, no_hash_tool};
        for (size_t index = next++; index < entries.size(); index = next++) {
            const DiffEntry& entry = entries[index];
            if (entry.kind == DiffKind::Deleted) {
                if (!options.sync_delete) {
                    record(index, Done::Skipped, {});
                    continue;
                }
                auto removed = worker.remove(entry);
                record(index, removed ? Done::Succeeded : Done::Failed,
                       removed
                           ? std::string()
                           : fmt::format("删除 {}: {}", entry.path, removed.error().to_string()));
                continue;
            }
            auto uploaded = worker.upload(entry);
            record(index, uploaded ? Done::Succeeded : Done::Failed,
                   uploaded ? std::string()
                            : fmt::format("{}: {}", entry.path, uploaded.error().to_string()));
        }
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
    return outcome;
}

} // namespace sftp_uploader
