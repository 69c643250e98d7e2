#pragma once

#include "server/ops_call.h"

#include <string>

// How the web-server engine is installed on the user's server: the OS family decides the
// package manager, and a script run in the background does the work.
namespace ops_commands {

// The ID and ID_LIKE of /etc/os-release, trimmed and lower-cased; a probe that cannot run
// fails (a guessed family would pick the wrong firewall or installer).
struct OsIdentity {
    std::string id;
    std::string id_like;

    bool is_rhel_family() const;
};
Result<OsIdentity> os_identity(const RemoteShell& shell);

// Whether /etc/os-release names a system of the RHEL family: ID one of rhel, centos, fedora,
// rocky, almalinux, oracle, amzn, or ID_LIKE naming rhel or fedora. A probe that cannot run
// fails.
Result<bool> is_rhel_family(const RemoteShell& shell);
Result<bool> is_rhel_family(SshSession& session);

// Refuses a package host that is not a plain https address, or a fingerprint that is not 40
// hexadecimal digits.
VoidResult check_install_settings(const EngineInstallSettings& settings);

// The install script of the family. It runs in its own folder, trusts the signing key only
// with the expected fingerprint (as a keyring of the repository alone), prints
// "===INSTALL_OK===" only once the openresty service is active, and for a re-installation
// first removes the installed package.
std::string install_script(bool rhel_family, const EngineInstallSettings& settings,
                           bool reinstall = false);

} // namespace ops_commands
