#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file found by a scan of the local or the remote site folder.
struct FileEntry {
    std::string path; // relative to the scanned root, "/" between components, no leading "/"
    // SHA-256 as 64 lowercase hex digits: always for a local file; for a remote file only
    // when the comparison asked the server for it (same size on both sides), else empty.
    std::string hash;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0; // seconds since the Unix epoch; recorded, never compared
    // A symbolic link on the server: compared like a file, never listed for deletion.
    bool link = false;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

enum class DiffKind : std::uint8_t {
    Added = 0,    // only in the local folder
    Modified = 1, // on both sides, different
    Deleted = 2,  // only on the server
};

// One difference between the local and the remote tree of the site sync.
struct DiffEntry {
    std::string path;              // relative, with forward slashes
    std::uint64_t local_size = 0;  // 0 for Deleted
    std::uint64_t remote_size = 0; // 0 for Added
    DiffKind kind = DiffKind::Added;

    friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

// What the comparison returns: the differences with their counts and the bytes to upload
// (local sizes of the Added and Modified entries).
struct DiffResult {
    std::vector<DiffEntry> entries;
    std::size_t added = 0;
    std::size_t modified = 0;
    std::size_t deleted = 0;
    std::uint64_t upload_bytes = 0;
};
