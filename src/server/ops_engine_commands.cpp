/*
 * Manages the OpenResty web server on the connected machine over SSH: it works out the system
 * family, builds a bash installer for it, starts that script in the background and later reports
 * its progress. Starting leaves install.sh, install.log and install.pid in the install folder, and
 * the status query knows a running installation only through these files. Each command handler
 * opens with begin_remote and turns its error into a failed reply. The configuration check and the
 * reload run the binary named in the server info, so they ask for it with NeedsServer::Yes, while
 * detection and installation do without it.
 */
#include "core/base64.h"
#include "core/text_checks.h"
#include "server/engine_install.h"
#include "server/ops_handlers.h"
#include "server/shell_quote.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

// The web-server engine commands: detection, background installation and its progress, the
// configuration check and the reload.
namespace ops_commands {

// Reads the two fields with separate remote commands, and either one failing fails the whole
// identity. Both values end up trimmed and in lower case, because is_rhel_family compares them
// with lower-case names.
Result<OsIdentity> os_identity(const RemoteShell& shell) {
    using text_checks::ascii_lower;
    using text_checks::trimmed;
    // The anchored pattern keeps VERSION_ID and ID_LIKE lines out. cut takes what follows the
    // equals sign and tr drops the quotes, so a line ID="rocky" gives rocky.
    auto id = output_of(shell, "cat /etc/os-release 2>/dev/null | grep -E '^ID=' | cut -d= -f2 | "
                               "tr -d '\"' || echo 'unknown'");
    if (!id) {
        return fail(id.error());
    }
    auto id_like = output_of(shell, "cat /etc/os-release 2>/dev/null | grep -E '^ID_LIKE=' | "
                                    "cut -d= -f2 | tr -d '\"' || echo ''");
    if (!id_like) {
        return fail(id_like.error());
    }
    return OsIdentity{ascii_lower(trimmed(*id)), ascii_lower(trimmed(*id_like))};
}

// The id must equal a listed name, while ID_LIKE is searched for a part because it may hold
// several names. With id "ol" and id_like "fedora" the list does not match but the search does, so
// the answer is true; "ubuntu" with "debian" gives false. An empty identity gives false too, which
// the callers treat as the Debian family.
bool OsIdentity::is_rhel_family() const {
    constexpr std::array<std::string_view, 7> family{"rhel",      "centos", "fedora", "rocky",
                                                     "almalinux", "oracle", "amzn"};
    return std::find(family.begin(), family.end(), id) != family.end() ||
           text_checks::contains(id_like, "rhel") || text_checks::contains(id_like, "fedora");
}

// Hands a read error on instead of answering false, since false would make start_install pick the
// Debian script.
Result<bool> is_rhel_family(const RemoteShell& shell) {
    auto identity = os_identity(shell);
    if (!identity) {
        return fail(identity.error());
    }
    return identity->is_rhel_family();
}

Result<bool> is_rhel_family(SshSession& session) {
    return is_rhel_family(shell_of(session));
}

namespace {

using nlohmann::json;
using text_checks::contains;
using text_checks::trimmed;

// Must stay equal to the text service_check echoes: install_status recognises a finished
// installation by it and cuts it out of the lines it returns.
constexpr std::string_view done_marker = "===INSTALL_OK===";

// The install folder as a shell word; the default one expands on the server.
std::string folder_word(const EngineInstallSettings& settings) {
    // The double quotes let the server's shell expand $HOME and still keep a home path with spaces
    // as one word.
    return settings.folder.empty() ? std::string("\"$HOME/.corvane_install\"")
                                   : shell::quote(settings.folder);
}

// The lines that gate the completion marker on a running service.
constexpr std::string_view service_check = "if ! systemctl is-active --quiet openresty; then\n"
                                           "    echo \"openresty 服务未运行\"\n"
                                           "    systemctl status openresty 2>&1 || true\n"
                                           "    exit 1\n"
                                           "fi\n"
                                           "echo \"===INSTALL_OK===\"\n"
                                           "systemctl status openresty 2>&1\n";

// With set -e the script ends at the first failing package step, so service_check at its end is
// reached only after the installation went through. Enabling and starting the service are exempt
// through "|| true"; a service that did not come up is caught by service_check, which prints its
// status and exits with 1 before the marker.
std::string rhel_script(const EngineInstallSettings& settings, bool reinstall) {
    const std::string repo = shell::quote(settings.package_host + "/package/centos/openresty.repo");
    std::string script = "#!/bin/bash\nset -e\n";
    // The closing "|| true" keeps a failed removal, for instance of a package that is not there,
    // from ending the script under set -e.
    if (reinstall) {
        script += "yum remove -y openresty 2>/dev/null || dnf remove -y openresty 2>/dev/null || "
                  "true\n";
    }
    script += fmt::format("if command -v dnf >/dev/null 2>&1; then\n"
                          "    dnf install -y dnf-plugins-core 2>&1\n"
                          "    dnf config-manager --add-repo {0} 2>&1\n"
                          "    dnf install -y openresty 2>&1\n"
                          "elif command -v yum >/dev/null 2>&1; then\n"
                          "    yum install -y yum-utils 2>&1\n"
                          "    yum-config-manager --add-repo {0} 2>&1\n"
                          "    yum install -y openresty 2>&1\n"
                          "else\n"
                          "    echo \"UNSUPPORTED_PKG_MANAGER\"\n"
                          "    exit 1\n"
                          "fi\n"
                          "systemctl enable openresty 2>/dev/null || true\n"
                          "systemctl start openresty 2>/dev/null || true\n",
                          repo);
    return script + std::string(service_check);
}

// The cd into the script's own folder makes openresty.asc and openresty.gpg land in the install
// folder, where install_status clears them away. The key is compared with the expected fingerprint
// before it is copied to the keyring path, and a mismatch exits before the repository is added.
std::string debian_script(const EngineInstallSettings& settings, bool reinstall) {
    constexpr std::string_view keyring = "/usr/share/keyrings/openresty.gpg";
    std::string script = "#!/bin/bash\nset -e\ncd \"$(dirname \"$0\")\"\n";
    if (reinstall) {
        script += "apt-get remove -y openresty 2>/dev/null || true\n";
    }
    // Doubled braces are fmt escapes for single ones. awk arms on a "pub" record and prints field
    // 10 of the next "fpr" record only, so subkey fingerprints are left out; a file with two
    // primary keys gives two lines, which cannot equal the one expected value. The codename goes
    // into the apt source line and must therefore be non-empty and free of other characters than
    // a-z and 0-9. With ubuntu and jammy that line ends in "/package/ubuntu jammy main"; every
    // distribution but ubuntu gets the debian address.
    script += fmt::format(
        "apt-get update -qq 2>&1\n"
        "apt-get install -y wget gnupg2 ca-certificates lsb-release 2>&1\n"
        "wget -qO - {key_url} > openresty.asc\n"
        "fingerprint=$(gpg --batch --with-colons --show-keys openresty.asc 2>/dev/null | "
        "awk -F: '$1 == \"pub\" {{ primary = 1; next }} primary && $1 == \"fpr\" {{ print $10; "
        "primary = 0 }}')\n"
        "if [ \"$fingerprint\" != {fingerprint} ]; then\n"
        "    echo \"签名密钥指纹不符: ${{fingerprint:-无}}\"\n"
        "    exit 1\n"
        "fi\n"
        "gpg --dearmor < openresty.asc > openresty.gpg\n"
        "install -m 0644 openresty.gpg {keyring} 2>&1\n"
        "distribution=$(grep -E '^ID=' /etc/os-release | cut -d= -f2 | tr -d '\"')\n"
        "codename=$(grep -E '^VERSION_CODENAME=' /etc/os-release | cut -d= -f2 | tr -d '\"')\n"
        "case \"$codename\" in\n"
        "    '' | *[!a-z0-9]*)\n"
        "        echo \"无法从 /etc/os-release 读取系统代号\"\n"
        "        exit 1\n"
        "        ;;\n"
        "esac\n"
        "if [ \"$distribution\" = ubuntu ]; then\n"
        "    repository={ubuntu}\n"
        "else\n"
        "    repository={debian}\n"
        "fi\n"
        "echo \"deb [signed-by={keyring}] $repository $codename main\" > "
        "/etc/apt/sources.list.d/openresty.list 2>&1\n"
        "apt-get update -qq 2>&1\n"
        "apt-get install -y openresty 2>&1\n",
        fmt::arg("key_url", shell::quote(settings.package_host + "/package/pubkey.gpg")),
        fmt::arg("fingerprint", shell::quote(settings.key_fingerprint)),
        fmt::arg("keyring", keyring),
        fmt::arg("ubuntu", shell::quote(settings.package_host + "/package/ubuntu")),
        fmt::arg("debian", shell::quote(settings.package_host + "/package/debian")));
    return script + std::string(service_check);
}

// Writes the script into the install folder (refused when the folder is a symbolic link or
// not the login user's) and starts it detached: no terminal, input from /dev/null, output
// to its log. Prints the process id.
std::string start_command(const EngineInstallSettings& settings, const std::string& script) {
    // Base64 carries the script through the command line without escaping its quotes, dollars and
    // line breaks. The folder is tested again after mkdir because "mkdir -p" accepts a folder that
    // already exists. The old files go first, so that the marker in an earlier run's log cannot
    // pass for this run's success. setsid, nohup and the redirected streams let the SSH command
    // return while the script goes on.
    return fmt::format(
        "dir={0}\n"
        "unsafe() {{ [ -L \"$dir\" ] || {{ [ -e \"$dir\" ] && [ ! -O \"$dir\" ]; }}; }}\n"
        "if unsafe; then echo \"安装目录是符号链接或不属于当前用户: $dir\" >&2; exit 1; fi\n"
        "mkdir -p -m 700 \"$dir\" && chmod 700 \"$dir\" || exit 1\n"
        "if unsafe; then echo \"安装目录是符号链接或不属于当前用户: $dir\" >&2; exit 1; fi\n"
        "cd \"$dir\" && rm -f install.sh install.log install.pid || exit 1\n"
        "echo {1} | base64 -d > install.sh && chmod 700 install.sh || exit 1\n"
        "setsid nohup bash \"$dir/install.sh\" < /dev/null > \"$dir/install.log\" 2>&1 &\n"
        "echo $! > install.pid\n"
        "echo $!",
        folder_word(settings), base64::encode(script));
}

// Failures come in two shapes: a missing connection or an unreadable system family is a failed
// command, while invalid settings or a script that did not start answer {"started": false} with a
// fixed text and leave the details to the log. "started" says only that the script was launched;
// how it ends is learned from install_status.
CommandResult start_install(const OpsCall& call, bool reinstall) {
    const std::string_view action = reinstall ? "重装" : "安装";
    const json not_started = {{"started", false},
                              {"error", reinstall ? "启动重装脚本失败" : "启动安装脚本失败"}};
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    const EngineInstallSettings& settings = call.handles.engine_install;
    if (auto checked = check_install_settings(settings); !checked) {
        ops_log()->error("[{}] 安装来源设置无效: {}", action, checked.error().to_string());
        return CommandResult::from_json(not_started);
    }
    const RemoteShell shell = shell_of(work->session);
    // The family picks the installer: one that cannot be read starts none.
    const auto rhel = is_rhel_family(shell);
    if (!rhel) {
        return failed(failure_text("无法确认服务器的系统类型，未启动安装", rhel.error()));
    }
    ops_log()->info("[{}] 系统系列: {}", action, *rhel ? "RHEL" : "Debian");
    const auto run = shell(start_command(settings, install_script(*rhel, settings, reinstall)));
    const std::string pid = run ? trimmed(run->stdout) : std::string();
    // The preparing steps of start_command leave with status 1 and its last line prints the
    // process id, so status 0 with empty output does not count as started either.
    if (!run || run->exit_code != 0 || pid.empty()) {
        ops_log()->error("[{}] 启动失败: {}", action,
                         run ? run->stdout + " " + run->stderr : run.error().to_string());
        return CommandResult::from_json(not_started);
    }
    ops_log()->info("[{}] 后台启动, PID={}", action, pid);
    return CommandResult::from_json(json{{"started", true}, {"pid", pid}});
}

// The engine binary as a shell word, or why there is none.
std::expected<std::string, std::string> engine_word(const ServerInfo& server) {
    // An empty path would leave check and publish with a command line that names no program.
    if (server.engine_bin.empty()) {
        return std::unexpected("未找到 OpenResty 可执行文件，请先安装或重新检测服务器");
    }
    return shell::quote(server.engine_bin);
}

} // namespace

VoidResult check_install_settings(const EngineInstallSettings& settings) {
    constexpr std::string_view scheme = "https://";
    const std::string_view host = settings.package_host;
    const bool plain_url =
        host.starts_with(scheme) && host.size() > scheme.size() && !host.ends_with('/') &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               ".-:/_") == std::string_view::npos;
    if (!plain_url) {
        return fail(AppError::config(fmt::format("软件包地址必须是 https 地址: {}", host)));
    }
    const std::string_view fingerprint = settings.key_fingerprint;
    // The script compares this as plain text with gpg's colon listing, which prints upper-case
    // digits without spaces, so a lower-case or spaced fingerprint could not match there.
    if (fingerprint.size() != 40 ||
        fingerprint.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
        return fail(AppError::config(
            fmt::format("签名密钥指纹必须是 40 位大写十六进制数字: {}", fingerprint)));
    }
    return {};
}

// Only builds the text and does not validate the settings; start_install calls
// check_install_settings first.
std::string install_script(bool rhel_family, const EngineInstallSettings& settings,
                           bool reinstall) {
    return rhel_family ? rhel_script(settings, reinstall) : debian_script(settings, reinstall);
}

CommandResult server_detect(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    // The version is printed on stderr, hence the redirection. When "which" fails, the version
    // query is skipped and the closing echo prints the marker that decides the engine type.
    auto probe = ssh_manager::exec_command(
        work->session,
        "which openresty 2>/dev/null && openresty -v 2>&1 | head -1 || echo NOT_FOUND");
    if (!probe) {
        return failed(probe.error());
    }
    const std::string engine_type = contains(probe->stdout, "NOT_FOUND") ? "unknown" : "openresty";
    return CommandResult::from_json(json{{"installed", engine_type == "openresty"},
                                         {"engine_type", engine_type},
                                         {"version", trimmed(probe->stdout)}});
}

CommandResult install_engine(const OpsCall& call) {
    return start_install(call, false);
}

CommandResult reinstall_engine(const OpsCall& call) {
    return start_install(call, true);
}

// Asks for the process first and the log second, then weighs the two. A process id alone could
// belong to another program by now, so the process's command line must also mention install.sh; tr
// turns its NUL separators into spaces for grep. After a success the files are cleared away, and a
// later call then finds neither process nor log and answers false for both, so a caller should
// stop asking at the first success.
CommandResult install_status(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    const RemoteShell shell = shell_of(work->session);
    const std::string dir = folder_word(call.handles.engine_install);
    // The script's own process, by the id it was started with. Asked before the log is read:
    // a script that had ended by then has written all its lines.
    // A status that cannot be read fails: it must not read as an installation that stopped.
    const auto alive = output_of(
        shell,
        fmt::format("dir={}; pid=$(cat \"$dir/install.pid\" 2>/dev/null); "
                    "if [ -n \"$pid\" ] && tr '\\0' ' ' < \"/proc/$pid/cmdline\" 2>/dev/null | "
                    "grep -q install.sh; then echo 1; else echo 0; fi",
                    dir));
    if (!alive) {
        return failed(failure_text("读取安装进度失败", alive.error()));
    }
    // The log is read only from a real folder that the login user owns, the same condition
    // start_command sets. The closing "true" ends the command with status 0 when there is no log
    // yet, which then reads as empty text.
    auto read_log = output_of(
        shell,
        fmt::format("dir={}; if [ -d \"$dir\" ] && [ ! -L \"$dir\" ] && [ -O \"$dir\" ]; then "
                    "cat \"$dir/install.log\" 2>/dev/null; fi; true",
                    dir));
    if (!read_log) {
        return failed(failure_text("读取安装进度失败", read_log.error()));
    }
    const std::string& log = *read_log;
    // The script prints the marker before the service status, so it can still be alive when the
    // marker is in the log. Success therefore wins: the reply never says running and success
    // together.
    const bool success = contains(log, done_marker) || contains(log, "Active: active (running)");
    const bool running = trimmed(*alive) == "1" && !success;
    std::string lines = log;
    // The position is not advanced after an erase, because the text behind the marker has moved up
    // to it.
    for (size_t at = lines.find(done_marker); at != std::string::npos;
         at = lines.find(done_marker, at)) {
        lines.erase(at, done_marker.size());
    }
    lines = trimmed(lines);
    ops_log()->info("[安装] 状态: running={} success={} lines_len={}", running, success,
                    lines.size());
    // The reply already holds its own copy of the log, so the files can go and the result of
    // removing them changes nothing. After a failed installation they stay until the next start.
    if (success) {
        (void)shell(fmt::format("dir={}; [ -L \"$dir\" ] || rm -f \"$dir/install.sh\" "
                                "\"$dir/install.log\" \"$dir/install.pid\" \"$dir/openresty.asc\" "
                                "\"$dir/openresty.gpg\"",
                                dir));
    }
    return CommandResult::from_json(
        json{{"running", running}, {"success", success}, {"lines", lines}});
}

// Either sign is enough: an active service or a binary that is found. With the binary present and
// the service stopped, the reply has detected true and active false. The state is compared as a
// whole because "inactive" contains "active".
CommandResult proxy_detect(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    const RemoteShell shell = shell_of(work->session);
    // Probes that did not run fail the detection: they must not read as "no engine".
    const auto state =
        output_of(shell, "systemctl is-active openresty 2>/dev/null || echo unknown");
    if (!state) {
        return failed(failure_text("代理检测失败", state.error()));
    }
    const auto found =
        output_of(shell, "which openresty 2>/dev/null && openresty -v 2>&1 | head -1 || echo ''");
    if (!found) {
        return failed(failure_text("代理检测失败", found.error()));
    }
    const bool active = trimmed(*state) == "active";
    const std::string version = trimmed(*found);
    const bool detected = !version.empty() || active;
    return CommandResult::from_json(json{{"detected", detected},
                                         {"engine", detected ? "openresty" : ""},
                                         {"active", active},
                                         {"version", version}});
}

// A rejected configuration is still a successful command whose reply has all_pass false, and a
// missing binary is reported the same way, as a failed engine_config entry with the reason. Only a
// test that could not be run fails the command.
CommandResult check(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    bool correct = false;
    std::string detail = "syntax error";
    if (const auto engine = engine_word(work->server); !engine) {
        detail = engine.error();
    } else {
        // The -t switch makes the engine test its configuration without serving it; exit status 0
        // means it was accepted.
        const auto test = ssh_manager::exec_command(work->session, *engine + " -t 2>&1");
        // A test that could not run found no error either.
        if (!test) {
            return failed(failure_text("配置检查失败", test.error()));
        }
        correct = test->exit_code == 0;
    }
    const json skipped = {{"status", "skip"}, {"detail", "未执行"}};
    return CommandResult::from_json(json{
        {"checks",
         {{"ssh", {{"status", "pass"}, {"detail", "已连接"}}},
          {"engine_config", correct ? json{{"status", "pass"}, {"detail", "ok"}}
                                    : json{{"status", "fail"}, {"detail", detail}}},
          {"logs", skipped},
          {"diff", skipped}}},
        {"all_pass", correct},
        {"summary", correct ? "一切正常" : "配置有问题"},
    });
}

// Unlike check, a missing binary fails the command here, and so does a non-zero exit status, with
// the server's output in the message. No separate configuration test is run first.
CommandResult publish(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    const auto engine = engine_word(work->server);
    if (!engine) {
        return failed(engine.error());
    }
    auto reload = ssh_manager::exec_command(work->session, *engine + " -s reload 2>&1");
    if (!reload) {
        return failed(reload.error());
    }
    if (reload->exit_code != 0) {
        return failed(fmt::format("重新加载失败 (exit code: {}): {}", reload->exit_code,
                                  trimmed(reload->stdout + reload->stderr)));
    }
    return CommandResult::success(R"({"ok":true})");
}

} // namespace ops_commands
