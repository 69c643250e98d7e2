#pragma once

#include <cstdint>
#include <string>

namespace app {

enum class DiffKind { Added, Modified, Deleted };

// One difference between the local and the remote tree of the site sync.
struct DiffEntry {
    std::string path; // relative, with forward slashes
    uint64_t local_size = 0;
    uint64_t remote_size = 0;
    DiffKind kind = DiffKind::Added;

    friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

} // namespace app
