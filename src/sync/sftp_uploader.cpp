#include "sync/sftp_uploader.h"

#include "core/thread_start.h"

#include "core/logger.h"
#include "core/sha256.h"
#include "core/site_walk.h"
#include "core/text_checks.h"
#include "server/shell_quote.h"
#include "server/ssh_manager.h"
#include "sync/sftp_channel.h"
#include "sync/temporary_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

namespace sftp_uploader {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::sftp_uploader");
}

// A name for a log line: bytes that are not UTF-8 become U+FFFD.
std::string printable(std::string_view text) {
    std::string shown;
    for (size_t position = 0; position < text.size();) {
        const size_t length = text_checks::utf8_sequence_length(text, position);
        if (length == 0) {
            shown += "\xEF\xBF\xBD";
            ++position;
        } else {
            shown.append(text.substr(position, length));
            position += length;
        }
    }
    return shown;
}

void warn_unreadable_name(std::string_view name) {
    log()->warn("跳过无法识别的文件名: {}", printable(name));
}

std::uint64_t seconds_since_epoch(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || status.st_mtime < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_mtime);
}

// Hashes the listed files on every core; the first failure (in list order) ends the scan.
VoidResult hash_local(const std::filesystem::path& root, std::vector<FileEntry>& list) {
    std::vector<std::optional<AppError>> errors(list.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t index = next++; index < list.size(); index = next++) {
            auto digest = sha256_file(root / list[index].path);
            if (!digest) {
                errors[index] = digest.error();
                continue;
            }
            list[index].hash = std::move(digest->hex);
            list[index].size = digest->size;
        }
    };
    const size_t threads =
        std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), list.size());
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        helpers.push_back(thread_start::start_joined(work));
    }
    work();
    helpers.clear();
    for (auto& error : errors) {
        if (error) {
            return fail(std::move(*error));
        }
    }
    return {};
}

std::string directory_error(std::string_view directory, const AppError& error) {
    return fmt::format("读取远程目录失败 {}: {}", directory, error.message());
}

// The lexical absolute form of a path: "." and empty segments dropped, ".." taken back.
std::string lexical_absolute(std::string_view base, std::string_view path) {
    std::vector<std::string_view> parts;
    const auto add = [&](std::string_view text) {
        while (!text.empty()) {
            const size_t slash = text.find('/');
            const std::string_view part = text.substr(0, slash);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) {
                break;
            }
            text.remove_prefix(slash + 1);
        }
    };
    if (!path.starts_with('/')) {
        add(base);
    }
    add(path);
    std::string joined;
    for (const auto part : parts) {
        joined += '/';
        joined += part;
    }
    return joined.empty() ? "/" : joined;
}

// The entries sorted by path, a repeated path only once (its first entry in the list): scans
// list folders in no particular order, and the differences are shown and uploaded by path.
std::vector<const FileEntry*> ordered(const std::vector<FileEntry>& list) {
    std::vector<const FileEntry*> sorted;
    sorted.reserve(list.size());
    for (const auto& entry : list) {
        sorted.push_back(&entry);
    }
    const auto by_path = [](const FileEntry* a, const FileEntry* b) { return a->path < b->path; };
    std::stable_sort(sorted.begin(), sorted.end(), by_path);
    const auto same_path = [](const FileEntry* a, const FileEntry* b) {
        return a->path == b->path;
    };
    sorted.erase(std::unique(sorted.begin(), sorted.end(), same_path), sorted.end());
    return sorted;
}

} // namespace

VoidResult walk_local(const std::filesystem::path& root, const std::filesystem::path& directory,
                      std::vector<FileEntry>& list) {
    return site_walk::walk_files(directory, {}, [&](const std::filesystem::path& file) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            return VoidResult{}; // a dangling link, a device, a socket
        }
        std::string relative = site_walk::relative_text(file, root);
        if (!text_checks::is_valid_utf8(relative)) {
            warn_unreadable_name(relative);
            return VoidResult{};
        }
        if (auto checked = check_relative_path(relative); !checked) {
            return checked;
        }
        list.push_back(FileEntry{std::move(relative), {}, 0, seconds_since_epoch(file)});
        return VoidResult{};
    });
}

Result<std::vector<FileEntry>> scan_local(const std::filesystem::path& root) {
    std::error_code error;
    if (!std::filesystem::exists(root, error)) {
        return fail(AppError::sftp(fmt::format("本地目录不存在: {}", root.string())));
    }
    if (!std::filesystem::is_directory(root, error)) {
        return fail(AppError::sftp(fmt::format("路径不是目录: {}", root.string())));
    }
    std::vector<FileEntry> list;
    if (auto walked = walk_local(root, root, list); !walked) {
        return fail(walked.error());
    }
    if (auto hashed = hash_local(root, list); !hashed) {
        return fail(hashed.error());
    }
    log()->info("本地扫描完成: {} 个文件", list.size());
    return list;
}

VoidResult walk_remote(SftpChannel& sftp, std::string_view root, std::string_view directory,
                       std::vector<FileEntry>& list) {
    auto items = sftp.list(directory);
    if (!items) {
        return fail(AppError::sftp(directory_error(directory, items.error())));
    }
    // Relative part of this folder below the root ("" for the root itself).
    const size_t offset = root.ends_with('/') ? root.size() : root.size() + 1;
    const std::string_view below =
        directory.size() > root.size() ? directory.substr(offset) : std::string_view();
    for (const auto& item : *items) {
        if (!text_checks::is_valid_utf8(item.name)) {
            warn_unreadable_name(item.name);
            continue;
        }
        if (item.name.starts_with('.')) {
            continue;
        }
        const auto& attributes = item.attributes;
        const bool has_type = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0;
        const unsigned long type = attributes.permissions & LIBSSH2_SFTP_S_IFMT;
        const std::string relative =
            below.empty() ? item.name : fmt::format("{}/{}", below, item.name);
        if (has_type && type == LIBSSH2_SFTP_S_IFDIR) {
            if (auto walked = walk_remote(sftp, root, remote_join(root, relative), list); !walked) {
                return walked;
            }
            continue;
        }
        if (auto checked = check_relative_path(relative); !checked) {
            return checked;
        }
        FileEntry entry;
        entry.path = relative;
        entry.size = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attributes.filesize : 0;
        entry.mtime = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? attributes.mtime : 0;
        entry.link = has_type && type == LIBSSH2_SFTP_S_IFLNK;
        list.push_back(std::move(entry));
    }
    return {};
}

namespace {

// The answers of the listing and hashing commands for a site of up to 100,000 files whose
// paths average up to 400 bytes: a listing record is the path and at most 45 bytes of type,
// size and time (44.5 MB in all), a digest record the path and 67 bytes of digest and
// separators (46.7 MB).
constexpr size_t listing_output_limit = size_t{48} << 20;
constexpr size_t digest_output_limit = size_t{48} << 20;

// find's format of one listing record.
constexpr std::string_view listing_record = "'%y %s %T@ %P\\0'";

// Whether a path below the root is a dot name or lies below a dot folder.
bool has_dot_segment(std::string_view path) {
    return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

// The listing in one command, as NUL-ended "<type> <size> <mtime> <path>" records: every
// entry below the root but the folders and the dot names (and what lies below a dot folder),
// and the stale temporaries, which are dot names anywhere. Dot folders are walked for them
// as far as they can be read. Nothing when the server's find cannot do it; the walk over
// SFTP then lists the root and names any error exactly.
std::optional<RemoteListing> list_by_find(SshSession& session, std::string_view root) {
    const std::string command = fmt::format(
        "cd -- {} && find . -mindepth 1 \\( -type f -name {} -printf {} \\) -o -path '*/.*' "
        "\\( ! -type d -o -readable -executable -o -prune \\) -o ! -type d -printf {}",
        shell::quote(root), shell::quote(temporary_name_pattern()), listing_record, listing_record);
    auto output = ssh_manager::exec_command(session, command, {}, listing_output_limit);
    if (!output || output->exit_code != 0) {
        if (!output) {
            log()->warn("一次列出远程目录失败，改为逐个目录读取: {}", output.error().message());
        }
        return std::nullopt;
    }
    return listing_from(output->stdout);
}

} // namespace

std::optional<RemoteListing> listing_from(std::string_view output) {
    RemoteListing listing{{}, std::vector<std::string>{}};
    std::set<std::string> warned;
    std::string_view rest = output;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt; // cut short
        }
        const std::string_view record = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // "f 1234 1702800000.1234567890 a/b.html"
        const size_t size_end = record.find(' ', 2);
        const size_t time_end =
            size_end == std::string_view::npos ? size_end : record.find(' ', size_end + 1);
        if (record.size() < 2 || record[1] != ' ' || time_end == std::string_view::npos) {
            return std::nullopt;
        }
        FileEntry entry;
        const std::string_view size_text = record.substr(2, size_end - 2);
        const std::string_view time_text = record.substr(size_end + 1, time_end - size_end - 1);
        const std::string_view seconds = time_text.substr(0, time_text.find('.'));
        if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), entry.size).ec !=
                std::errc() ||
            (!seconds.starts_with('-') &&
             std::from_chars(seconds.data(), seconds.data() + seconds.size(), entry.mtime).ec !=
                 std::errc())) {
            return std::nullopt;
        }
        entry.path = std::string(record.substr(time_end + 1));
        entry.link = record[0] == 'l';
        if (!text_checks::is_valid_utf8(entry.path)) {
            // Named once, by its first unreadable segment, as the walk names it.
            std::string_view path = entry.path;
            std::string_view segment = path;
            for (size_t start = 0; start <= path.size();) {
                const size_t slash = std::min(path.find('/', start), path.size());
                segment = path.substr(start, slash - start);
                if (!text_checks::is_valid_utf8(segment)) {
                    break;
                }
                start = slash + 1;
            }
            if (warned.emplace(segment).second) {
                warn_unreadable_name(segment);
            }
            continue;
        }
        if (auto checked = check_relative_path(entry.path); !checked) {
            return std::nullopt;
        }
        if (has_dot_segment(entry.path)) {
            if (is_temporary_path(entry.path)) {
                listing.stale_temporaries->push_back(std::move(entry.path));
            }
            continue;
        }
        listing.files.push_back(std::move(entry));
    }
    return listing;
}

Result<RemoteListing> list_remote(SshSession& session, std::string_view root) {
    // The walk names folders as root + "/" + relative; a root given with a trailing "/" (but
    // not "/" itself) is walked under its plain form.
    std::string walk_root(root);
    while (walk_root.size() > 1 && walk_root.ends_with('/')) {
        walk_root.pop_back();
    }
    // One command lists the whole tree where the server's find can; a folder at a time over
    // SFTP costs a few round trips per folder and per hundred names.
    if (auto listed = list_by_find(session, walk_root)) {
        log()->info("远程扫描完成: {} 个文件", listed->files.size());
        return std::move(*listed);
    }
    auto sftp = SftpChannel::open(session);
    if (!sftp) {
        return fail(AppError::sftp(fmt::format("SFTP 通道打开失败: {}", sftp.error().message())));
    }
    std::vector<FileEntry> list;
    if (auto walked = walk_remote(*sftp, walk_root, walk_root, list); !walked) {
        return fail(walked.error());
    }
    log()->info("远程扫描完成: {} 个文件", list.size());
    return RemoteListing{std::move(list), std::nullopt};
}

Result<std::vector<FileEntry>> scan_remote(SshSession& session, std::string_view root) {
    auto listed = list_remote(session, root);
    if (!listed) {
        return fail(listed.error());
    }
    return std::move(listed->files);
}

DiffResult compare(const std::vector<FileEntry>& local, const std::vector<FileEntry>& remote,
                   bool sync_delete) {
    std::unordered_map<std::string_view, const FileEntry*> local_index;
    std::unordered_map<std::string_view, const FileEntry*> remote_index;
    for (const auto& entry : local) {
        local_index.emplace(entry.path, &entry);
    }
    for (const auto& entry : remote) {
        remote_index.emplace(entry.path, &entry);
    }
    DiffResult result;
    for (const FileEntry* entry : ordered(local)) {
        const auto found = remote_index.find(entry->path);
        if (found == remote_index.end()) {
            result.entries.push_back({entry->path, entry->size, 0, DiffKind::Added});
            ++result.added;
            result.upload_bytes += entry->size;
            continue;
        }
        const FileEntry& other = *found->second;
        const bool both_hashed = !entry->hash.empty() && !other.hash.empty();
        const bool differs =
            entry->size != other.size || (both_hashed && entry->hash != other.hash);
        if (differs) {
            result.entries.push_back({entry->path, entry->size, other.size, DiffKind::Modified});
            ++result.modified;
            result.upload_bytes += entry->size;
        }
    }
    if (sync_delete) {
        for (const FileEntry* entry : ordered(remote)) {
            if (!entry->link && !local_index.contains(entry->path)) {
                result.entries.push_back({entry->path, 0, entry->size, DiffKind::Deleted});
                ++result.deleted;
            }
        }
    }
    return result;
}

std::vector<DiffEntry> filter_diff(const std::vector<DiffEntry>& entries, bool show_added,
                                   bool show_modified, bool show_deleted, bool sync_delete) {
    std::vector<DiffEntry> shown;
    for (const auto& entry : entries) {
        const bool passes = (entry.kind == DiffKind::Added && show_added) ||
                            (entry.kind == DiffKind::Modified && show_modified) ||
                            (entry.kind == DiffKind::Deleted && show_deleted && sync_delete);
        if (passes) {
            shown.push_back(entry);
        }
    }
    return shown;
}

std::vector<FileEntry> entries_or_empty(Result<std::vector<FileEntry>> scan) {
    return scan ? std::move(*scan) : std::vector<FileEntry>{};
}

std::string remote_join(std::string_view root, std::string_view relative) {
    if (root.ends_with('/')) {
        return fmt::format("{}{}", root, relative);
    }
    return fmt::format("{}/{}", root, relative);
}

VoidResult check_relative_path(std::string_view path) {
    bool sound = !path.empty() && !path.starts_with('/');
    for (std::string_view rest = path; sound;) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        sound = !segment.empty() && segment != "." && segment != "..";
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    if (!sound) {
        return fail(AppError::sftp(fmt::format("路径解析失败: {}", printable(path))));
    }
    return {};
}

std::string unsafe_root_text(std::string_view resolved_root, bool sync_delete) {
    const size_t segments = static_cast<size_t>(
        std::count_if(resolved_root.begin(), resolved_root.end(), [](char c) { return c == '/'; }));
    const bool bare =
        resolved_root.empty() || resolved_root.find_first_not_of('/') == std::string_view::npos;
    if (bare) {
        return fmt::format("远程目录不安全: {}", resolved_root);
    }
    if (sync_delete && segments < 2) {
        return fmt::format("远程目录层级过浅，不能同步删除: {}", resolved_root);
    }
    return {};
}

Result<std::string> resolve_remote_root(SftpChannel& sftp, std::string_view root) {
    if (root.empty()) {
        return std::string();
    }
    // libssh2 answers a path whose folders are missing with an empty name, not an error.
    if (auto resolved = sftp.realpath(root); resolved && !resolved->empty()) {
        return lexical_absolute("/", *resolved);
    }
    // Not there yet (an upload creates it): resolve what exists of it lexically.
    auto home = sftp.realpath(".");
    if (!home) {
        return fail(home.error());
    }
    return lexical_absolute(*home, root);
}

namespace {

// Marks the server's answer that it has no sha256sum at all.
constexpr int no_hash_tool = 127;

} // namespace

// The names go to xargs NUL-separated on standard input, the digests come back as NUL-ended
// "<hex>  <name>" records, so names with newlines or quotes pass unharmed.
Result<std::optional<Digests>> hash_on_server(SshSession& session, std::string_view root,
                                              const std::vector<std::string>& names) {
    std::string input;
    for (const auto& name : names) {
        input += name;
        input += '\0';
    }
    const std::string command =
        fmt::format("sha256sum /dev/null >/dev/null 2>&1; [ $? -ne 127 ] || exit 127; "
                    "cd -- {} && xargs -0 sha256sum -z --",
                    shell::quote(root));
    auto output = ssh_manager::exec_command(session, command, input, digest_output_limit);
    if (!output) {
        return fail(output.error());
    }
    if (output->exit_code == no_hash_tool) {
        return std::optional<Digests>();
    }
    return std::optional<Digests>(digests_from(output->stdout));
}

Digests digests_from(std::string_view output) {
    Digests digests;
    while (!output.empty()) {
        const size_t end = output.find('\0');
        const std::string_view record = output.substr(0, end);
        if (record.size() > 66 && record.substr(64, 2) == "  ") {
            digests.emplace(std::string(record.substr(66)), std::string(record.substr(0, 64)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return digests;
}

VoidResult hash_remote_same_size(SshSession& session, const SessionOpener& open_more,
                                 std::string_view root, const std::vector<FileEntry>& local,
                                 std::vector<FileEntry>& remote, unsigned channels) {
    std::unordered_map<std::string_view, std::uint64_t> local_sizes;
    for (const auto& entry : local) {
        local_sizes.emplace(entry.path, entry.size);
    }
    std::vector<FileEntry*> wanted;
    std::uint64_t wanted_bytes = 0;
    for (auto& entry : remote) {
        const auto found = local_sizes.find(entry.path);
        if (found != local_sizes.end() && found->second == entry.size && !entry.link) {
            wanted.push_back(&entry);
            wanted_bytes += entry.size;
        }
    }
    if (wanted.empty()) {
        return {};
    }
    // Batches of about equal bytes, one per session, each with its own pipe.
    const size_t batch_count = std::clamp<size_t>(channels, 1, wanted.size());
    std::vector<std::vector<std::string>> batches(batch_count);
    std::uint64_t running = 0;
    for (const FileEntry* entry : wanted) {
        const size_t batch = std::min<size_t>(
            batch_count - 1,
            static_cast<size_t>(running * batch_count / std::max<std::uint64_t>(wanted_bytes, 1)));
        batches[batch].push_back(entry->path);
        running += entry->size;
    }
    std::vector<Result<std::optional<Digests>>> answers(batch_count, std::optional<Digests>());
    std::vector<char> pending(batch_count, 0); // not vector<bool>: written from several threads
    {
        std::vector<std::jthread> helpers;
        for (size_t batch = 1; batch < batch_count; ++batch) {
            helpers.push_back(thread_start::start_joined([&, batch] {
                auto extra = open_more ? open_more() : Result<SshSession>(fail(AppError::ssh("")));
                if (!extra) {
                    pending[batch] = 1; // hashed on the first session afterwards
                    return;
                }
                answers[batch] = hash_on_server(*extra, root, batches[batch]);
            }));
        }
        answers[0] = hash_on_server(session, root, batches[0]);
    }
    for (size_t batch = 1; batch < batch_count; ++batch) {
        if (pending[batch]) {
            answers[batch] = hash_on_server(session, root, batches[batch]);
        }
    }
    Digests digests;
    for (auto& answer : answers) {
        if (!answer) {
            return fail(answer.error());
        }
        if (!*answer) {
            log()->warn("服务器缺少 sha256sum，同大小文件只按大小对比");
            return {};
        }
        digests.merge(**answer);
    }
    for (FileEntry* entry : wanted) {
        if (auto found = digests.find(entry->path); found != digests.end()) {
            entry->hash = found->second;
        }
    }
    return {};
}

} // namespace sftp_uploader
