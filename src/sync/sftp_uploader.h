#pragma once

#include "core/error.h"
#include "sync/diff_entry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SshSession;
class SftpChannel;

namespace sftp_uploader {

// Every file below the local root, hashed (SHA-256) on all cores. Folders reached twice
// through links are walked once; names that are not valid UTF-8 are left out with a warning.
Result<std::vector<FileEntry>> scan_local(const std::filesystem::path& root);

// The listing step of the local scan: appends every regular file below `directory` (path,
// mtime; size and hash are filled by the scan).
VoidResult walk_local(const std::filesystem::path& root, const std::filesystem::path& directory,
                      std::vector<FileEntry>& list);

// What a listing of the remote root found.
struct RemoteListing {
    // Every file below the root; names beginning with "." are skipped, folders and files
    // alike. Hashes stay empty.
    std::vector<FileEntry> files;
    // The temporaries that cut-off uploads left anywhere below the root, dot folders
    // included, relative to it: regular files named exactly as an upload names them. Nothing
    // when the listing could not look for them (the walk over SFTP).
    std::optional<std::vector<std::string>> stale_temporaries;
};

// Lists the remote root in one command where the server's find can, the stale temporaries
// with it; else walks it over one SFTP channel of the session.
Result<RemoteListing> list_remote(SshSession& session, std::string_view root);

// The files of list_remote.
Result<std::vector<FileEntry>> scan_remote(SshSession& session, std::string_view root);

// The NUL-ended "<type> <size> <mtime> <path>" records of the one-command listing (`find
// -printf`), or nothing when they are cut short or malformed. Names that are not UTF-8 are
// left out with a warning; a path with a segment beginning with "." is listed only when it
// names a regular file that is a stale temporary.
std::optional<RemoteListing> listing_from(std::string_view output);

// The recursive step of the remote scan: lists `directory` whole and closes it before
// visiting the folders below.
VoidResult walk_remote(SftpChannel& sftp, std::string_view root, std::string_view directory,
                       std::vector<FileEntry>& list);

// Differences by relative path. Files on both sides differ when their sizes differ, or when
// both carry a hash and the hashes differ. Deleted entries only with sync_delete.
DiffResult compare(const std::vector<FileEntry>& local, const std::vector<FileEntry>& remote,
                   bool sync_delete);

// Copies of the entries whose kind is shown; Deleted needs both show_deleted and sync_delete.
std::vector<DiffEntry> filter_diff(const std::vector<DiffEntry>& entries, bool show_added,
                                   bool show_modified, bool show_deleted, bool sync_delete);

// The list of a successful scan, or nothing when it failed.
std::vector<FileEntry> entries_or_empty(Result<std::vector<FileEntry>> scan);

// Opens one more authenticated session for the same action (same settings as the first).
using SessionOpener = std::function<Result<SshSession>()>;

// SHA-256 digests (hex) by name, as sha256sum on the server gives them.
using Digests = std::map<std::string, std::string>;

// The NUL-ended "<hex>  <name>" records that `sha256sum -z` prints, by name.
Digests digests_from(std::string_view output);

// Hashes the files named relative to `root` on the server in one command, the names passed
// on standard input (any byte but NUL is fine). A file that cannot be read is left out.
// Nothing when the server has no sha256sum.
Result<std::optional<Digests>> hash_on_server(SshSession& session, std::string_view root,
                                              const std::vector<std::string>& names);

// Fills the hash of every remote file that has a local namesake of the same size, hashing on
// the server with sha256sum in batches over up to `channels` sessions (the first one given,
// the others opened). Only such files can hide a change from the size comparison. Without
// sha256sum on the server the hashes stay empty and one warning says so.
VoidResult hash_remote_same_size(SshSession& session, const SessionOpener& open_more,
                                 std::string_view root, const std::vector<FileEntry>& local,
                                 std::vector<FileEntry>& remote, unsigned channels = 4);

// "a/b" joined to the remote root with one "/" between.
std::string remote_join(std::string_view root, std::string_view relative);

// A relative path that is safe to write, back up or delete below the root: not empty, no
// leading "/", no empty, "." or ".." segment. Sftp "路径解析失败: {}" otherwise.
VoidResult check_relative_path(std::string_view path);

// Why the resolved remote root must not be synchronised, as the status text to show, or
// empty when it may: "/" (or nothing) never; with deletion on, not fewer than two segments.
std::string unsafe_root_text(std::string_view resolved_root, bool sync_delete);

// The root resolved by the server (symbolic links followed); the lexical absolute form when
// it does not exist yet.
Result<std::string> resolve_remote_root(SftpChannel& sftp, std::string_view root);

} // namespace sftp_uploader
