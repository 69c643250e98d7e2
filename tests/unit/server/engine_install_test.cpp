/*
 * Checks the bash scripts that install openresty on a server, and the settings they are built
 * from. The scripts are compared as whole texts, since a changed quote or order of steps can alter
 * what runs on the server, and are then parsed by bash without being run. Both families end in the
 * same service check, kept in one constant. The settings are pasted into single-quoted shell
 * strings, so check_install_settings must refuse values that could end such a string.
 */
#include "server/engine_install.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ops_commands::EngineInstallSettings;
using ops_commands::install_script;

// Sets both values itself, so the expected texts do not depend on the defaults. The fingerprint
// has 40 upper-case hex digits, the form that check_install_settings accepts.
EngineInstallSettings injected() {
    EngineInstallSettings settings;
    settings.package_host = "https://packages.example.test";
    settings.key_fingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";
    return settings;
}

// The RHEL script lets a failing start pass with "|| true", so a service that is not running is
// caught here. The status call before exit 1 needs its own "|| true": under set -e its non-zero
// result would end the script before that exit. The INSTALL_OK marker is printed just when the
// service is active.
const std::string service_gate = "if ! systemctl is-active --quiet openresty; then\n"
                                 "    echo \"openresty 服务未运行\"\n"
                                 "    systemctl status openresty 2>&1 || true\n"
                                 "    exit 1\n"
                                 "fi\n"
                                 "echo \"===INSTALL_OK===\"\n"
                                 "systemctl status openresty 2>&1\n";

// The script as bash reads it: no syntax error.
void expect_bash_parses(const std::string& script) {
    TempDir dir;
    write_file(dir / "install.sh", script);
    // With -n bash reads the script for syntax and executes nothing, so no package command runs on
    // the test machine.
    const std::string command = "bash -n '" + (dir / "install.sh").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << script;
}

TEST(InstallScript, RhelFamilyUsesTheConfiguredHostAndWaitsForTheService) {
    // The first argument picks the RHEL family and the third asks for the old package to be
    // removed first.
    const std::string script = install_script(true, injected(), true);
    // The removal line ends in "|| true" because set -e would otherwise stop the script when the
    // package or the tool is absent. dnf is tried before yum, and with neither present the script
    // prints a marker and exits 1 before touching the service.
    EXPECT_EQ(script,
              "#!/bin/bash\n"
              "set -e\n"
              "yum remove -y openresty 2>/dev/null || dnf remove -y openresty 2>/dev/null || true\n"
              "if command -v dnf >/dev/null 2>&1; then\n"
              "    dnf install -y dnf-plugins-core 2>&1\n"
              "    dnf config-manager --add-repo "
              "'https://packages.example.test/package/centos/openresty.repo' 2>&1\n"
              "    dnf install -y openresty 2>&1\n"
              "elif command -v yum >/dev/null 2>&1; then\n"
              "    yum install -y yum-utils 2>&1\n"
              "    yum-config-manager --add-repo "
              "'https://packages.example.test/package/centos/openresty.repo' 2>&1\n"
              "    yum install -y openresty 2>&1\n"
              "else\n"
              "    echo \"UNSUPPORTED_PKG_MANAGER\"\n"
              "    exit 1\n"
              "fi\n"
              "systemctl enable openresty 2>/dev/null || true\n"
              "systemctl start openresty 2>/dev/null || true\n" +
                  service_gate);
    expect_bash_parses(script);
    // Without the third argument the script must contain no removal at all.
    EXPECT_EQ(install_script(true, injected()).find("remove"), std::string::npos);
}

TEST(InstallScript, DebianFamilyTrustsOnlyTheCheckedKeyForItsOwnRepository) {
    const std::string script = install_script(false, injected());
    // The awk step prints the fingerprint that follows a "pub" record and skips those of subkeys.
    // A file with two primary keys therefore yields two lines and fails the comparison, and an
    // unreadable key yields an empty text, shown as 无. The key is installed after the comparison
    // has passed, and signed-by limits it to this repository. A missing codename does not trip set
    // -e, because the pipeline's status is that of tr; the case statement catches the empty value
    // instead.
    EXPECT_EQ(
        script,
        "#!/bin/bash\n"
        "set -e\n"
        "cd \"$(dirname \"$0\")\"\n"
        "apt-get update -qq 2>&1\n"
        "apt-get install -y wget gnupg2 ca-certificates lsb-release 2>&1\n"
        "wget -qO - 'https://packages.example.test/package/pubkey.gpg' > openresty.asc\n"
        "fingerprint=$(gpg --batch --with-colons --show-keys openresty.asc 2>/dev/null | "
        "awk -F: '$1 == \"pub\" { primary = 1; next } primary && $1 == \"fpr\" { print $10; "
        "primary = 0 }')\n"
        "if [ \"$fingerprint\" != '0123456789ABCDEF0123456789ABCDEF01234567' ]; then\n"
        "    echo \"签名密钥指纹不符: ${fingerprint:-无}\"\n"
        "    exit 1\n"
        "fi\n"
        "gpg --dearmor < openresty.asc > openresty.gpg\n"
        "install -m 0644 openresty.gpg /usr/share/keyrings/openresty.gpg 2>&1\n"
        "distribution=$(grep -E '^ID=' /etc/os-release | cut -d= -f2 | tr -d '\"')\n"
        "codename=$(grep -E '^VERSION_CODENAME=' /etc/os-release | cut -d= -f2 | tr -d '\"')\n"
        "case \"$codename\" in\n"
        "    '' | *[!a-z0-9]*)\n"
        "        echo \"无法从 /etc/os-release 读取系统代号\"\n"
        "        exit 1\n"
        "        ;;\n"
        "esac\n"
        "if [ \"$distribution\" = ubuntu ]; then\n"
        "    repository='https://packages.example.test/package/ubuntu'\n"
        "else\n"
        "    repository='https://packages.example.test/package/debian'\n"
        "fi\n"
        "echo \"deb [signed-by=/usr/share/keyrings/openresty.gpg] $repository $codename main\" > "
        "/etc/apt/sources.list.d/openresty.list 2>&1\n"
        "apt-get update -qq 2>&1\n"
        "apt-get install -y openresty 2>&1\n" +
            service_gate);
    expect_bash_parses(script);
    // Checks the place as well as the presence: the removal comes right after the cd, ahead of the
    // package index update.
    EXPECT_NE(
        install_script(false, injected(), true)
            .find("cd \"$(dirname \"$0\")\"\napt-get remove -y openresty 2>/dev/null || true\n"),
        std::string::npos);
}

TEST(InstallScript, SettingsThatCouldChangeTheScriptAreRefused) {
    // The built-in defaults must pass the same check as configured values.
    EXPECT_TRUE(ops_commands::check_install_settings(EngineInstallSettings{}));
    EXPECT_TRUE(ops_commands::check_install_settings(injected()));
    // In the second row the quote would close the shell string and let reboot run as a command.
    // Lower-case digits are refused because gpg prints upper case and the script compares the
    // texts exactly. The last fingerprint has the right length of 40 but ends in a quote, so
    // checking the length alone would let it through.
    const std::pair<const char*, const char*> refused[] = {
        {"http://packages.example.test", "0123456789ABCDEF0123456789ABCDEF01234567"},
        {"https://x.test/'; reboot; '", "0123456789ABCDEF0123456789ABCDEF01234567"},
        {"https://", "0123456789ABCDEF0123456789ABCDEF01234567"},
        {"https://x.test", "0123456789abcdef0123456789abcdef01234567"},
        {"https://x.test", "0123"},
        {"https://x.test", "0123456789ABCDEF0123456789ABCDEF0123456'"},
    };
    for (const auto& [host, fingerprint] : refused) {
        EngineInstallSettings settings;
        settings.package_host = host;
        settings.key_fingerprint = fingerprint;
        EXPECT_FALSE(ops_commands::check_install_settings(settings)) << host << " " << fingerprint;
    }
}

} // namespace
