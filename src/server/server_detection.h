#pragma once

#include "core/error.h"
#include "server/server_info.h"
#include "server/ssh_manager.h"

#include <functional>
#include <string>

namespace server_detection {

// Runs one probe on the server; over SSH this is ssh_manager::exec_command on the login
// session, in tests a scripted shell.
using RemoteShell = std::function<Result<CommandOutput>(const std::string& command)>;

// The probe sequence after a login: OS family, OpenResty binary, configuration file and
// folder, master process and access log. Writes nothing on the server. Only a probe that
// cannot run at all fails the detection.
Result<ServerInfo> detect_server(const RemoteShell& shell);

} // namespace server_detection
