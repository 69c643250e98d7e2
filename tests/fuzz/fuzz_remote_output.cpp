// What a server prints to the site sync's listing and hashing commands: never a crash, a
// listed path is always one that is safe to write below the root, a temporary to remove is
// one below the root named as an upload names its temporaries, and a digest belongs to a
// name and is as long as a SHA-256 in hexadecimal.
#include "fuzz_check.h"
#include "server/ssh_manager.h"
#include "sync/sftp_uploader.h"
#include "sync/temporary_name.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    if (const auto listed = sftp_uploader::listing_from(output)) {
        for (const FileEntry& entry : listed->files) {
            fuzz_check(sftp_uploader::check_relative_path(entry.path).has_value(),
                       "a listed path stays below the root", output);
        }
        for (const std::string& path : listed->stale_temporaries.value()) {
            fuzz_check(sftp_uploader::check_relative_path(path).has_value() &&
                           sftp_uploader::is_temporary_path(path),
                       "a temporary to remove is one below the root", output);
        }
    }
    for (const auto& [name, digest] : sftp_uploader::digests_from(output)) {
        fuzz_check(!name.empty() && digest.size() == 64, "a digest of 64 characters for a name",
                   output);
    }
    (void)ssh_manager::command_output(std::string(output), std::string(output), 0);
    return 0;
}
