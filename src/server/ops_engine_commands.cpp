#include "core/text_checks.h"
#include "server/engine_install.h"
#include "server/ops_handlers.h"

#include <algorithm>
#include <array>
#include <string_view>

// The web-server engine commands: detection, installation, checks.
// Each answers "尚未实现: {name}" until its own handler is built.
namespace ops_commands {

OsIdentity os_identity(const RemoteShell& shell) {
    using text_checks::ascii_lower;
    using text_checks::trimmed;
    return OsIdentity{
        ascii_lower(trimmed(output_or(shell,
                                      "cat /etc/os-release 2>/dev/null | grep -E '^ID=' | cut -d= "
                                      "-f2 | tr -d '\"' || echo 'unknown'",
                                      "unknown"))),
        ascii_lower(trimmed(output_or(shell,
                                      "cat /etc/os-release 2>/dev/null | grep -E '^ID_LIKE=' | "
                                      "cut -d= -f2 | tr -d '\"' || echo ''",
                                      ""))),
    };
}

bool OsIdentity::is_rhel_family() const {
    constexpr std::array<std::string_view, 7> family{"rhel",      "centos", "fedora", "rocky",
                                                     "almalinux", "oracle", "amzn"};
    return std::find(family.begin(), family.end(), id) != family.end() ||
           text_checks::contains(id_like, "rhel") || text_checks::contains(id_like, "fedora");
}

bool is_rhel_family(const RemoteShell& shell) {
    return os_identity(shell).is_rhel_family();
}

bool is_rhel_family(SshSession& session) {
    return is_rhel_family(shell_of(session));
}

CommandResult server_detect(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult install_engine(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult install_status(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult reinstall_engine(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_detect(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult check(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult publish(const OpsCall& call) {
    return not_built_yet(call);
}

} // namespace ops_commands
