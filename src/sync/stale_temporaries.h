#pragma once

#include "core/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class SshSession;

namespace sftp_uploader {

// The temporaries that cut-off uploads left anywhere below the root, dot folders included,
// as paths relative to it: regular files named exactly as temporary_path names them. Found
// by the server's find, for when no listing of the root names them; an unreadable folder
// below only hides its own. Nothing when the root does not exist.
Result<std::vector<std::string>> find_stale_temporaries(SshSession& session, std::string_view root);

// Removes the temporaries named relative to the root, with one command naming just them (a
// few for a great many). The number removed, which the log tells when any.
Result<std::size_t> remove_temporaries(SshSession& session, std::string_view root,
                                       const std::vector<std::string>& names);

} // namespace sftp_uploader
