/*
 * Detects, installs, enables and switches off the host firewall over SSH, and runs the page's
 * single allow, deny and log operations. The current session is guarded at two points: rules
 * already held are compared with its source before enabling, and a new deny is compared with it
 * before it is added. Enabling has a fixed order: read the rules, read the ports, open the ports
 * and switch on in one command line, try a fresh login, and switch off again if that fails. Reads
 * that decide something pass their errors on, so that a failed read is not taken for an empty
 * answer.
 */
#include "core/command_args.h"
#include "core/text_checks.h"
#include "server/engine_install.h"
#include "server/firewall_rules.h"
#include "server/ip_address.h"
#include "server/ops_firewall.h"
#include "server/ops_handlers.h"
#include "server/shell_quote.h"
#include "server/ssh_source.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

// The firewall commands and the typed rule operations of the protection page.
namespace ops_commands {
namespace {

using nlohmann::json;
using text_checks::contains;
using text_checks::trimmed;

// The probes in detect_firewall spell this text out again inside their shell commands, so both
// places must change together; otherwise a missing firewall would look installed.
constexpr std::string_view not_found_marker = "__FW_NOT_FOUND__";

// The name serves as the package name in install_firewall and as the "type" value in replies, and
// firewall_operation accepts these same two words in requests.
std::string_view type_name(FirewallType type) {
    return type == FirewallType::Firewalld ? "firewalld" : "ufw";
}

// What switches the firewall off, as the user would type it.
std::string manual_disable_command(FirewallType type) {
    // "disable --now" stops the service at once and also keeps it from starting at the next boot.
    return type == FirewallType::Firewalld ? "systemctl disable --now firewalld"
                                           : "ufw --force disable";
}

std::string disable_command(FirewallType type) {
    return manual_disable_command(type) + " 2>&1";
}

// ---- Enabling

// The SSH port first, then each port the web server listens on (80 and 443 when none), once.
// A listing that cannot be read fails: opening the defaults then could shut the site out.
Result<std::vector<std::uint16_t>> ports_to_open(const FirewallHost& host,
                                                 const std::optional<ssh_source::Source>& source) {
    // The port the server itself reports comes before the configured one, because the two differ
    // behind port forwarding: when the program dials 2222 and the router passes it on to 22, the
    // firewall has to open 22.
    std::vector<std::uint16_t> ports{source ? source->server_port : host.configured_ssh_port};
    auto listing = output_of(host.shell, std::string(listening_ports_command));
    if (!listing) {
        return fail(listing.error());
    }
    std::vector<std::uint16_t> web;
    for (const ListeningPort& port : parse_listening_ports(*listing)) {
        if (port.value != 0) {
            web.push_back(port.value);
        }
    }
    // Reached only when the listing was read, so an empty list really means that no web server
    // port was found in it.
    if (web.empty()) {
        web = {80, 443};
    }
    // parse_listening_ports keeps equal ports, as when a server listens over both IPv4 and IPv6.
    // With SSH on 22 and a listing of 80, 80 and 443, the result is 22, 80, 443.
    for (const std::uint16_t port : web) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

// One command line: the ports opened first, the firewall switched on last; for firewalld,
// which must run before it takes ports, a failed step switches it off again.
std::string enable_command(FirewallType type, const std::vector<std::uint16_t>& ports) {
    std::string line;
    // For 22 and 80 the line reads "ufw allow 22/tcp 2>&1 && ufw allow 80/tcp 2>&1 && ufw --force
    // enable 2>&1". A failed allow breaks the chain before the firewall goes on. --force skips the
    // confirmation ufw would ask for, which nobody could answer here.
    if (type == FirewallType::Ufw) {
        for (const std::uint16_t port : ports) {
            line += fmt::format("ufw allow {}/tcp 2>&1 && ", port);
        }
        return line + "ufw --force enable 2>&1";
    }
    std::string add_ports;
    for (const std::uint16_t port : ports) {
        add_ports += fmt::format(" --add-port={}/tcp", port);
    }
    // The ports are added twice: the first call changes the running firewall at once, which the
    // login check depends on, and the --permanent call keeps them over a reload or restart. The
    // part after "||" runs when any step before it failed, and its "exit 1" keeps a successful
    // switch-off from hiding that failure. Doubled braces are fmt escapes.
    return fmt::format("systemctl enable --now firewalld 2>&1 && firewall-cmd{0} 2>&1 && "
                       "firewall-cmd --permanent{0} 2>&1 || {{ {1}; exit 1; }}",
                       add_ports, disable_command(type));
}

// ---- Typed operations

constexpr std::array rule_operations{"wl_add", "wl_add_port", "wl_del", "wl_del_port",
                                     "bl_add", "bl_add_port", "bl_del", "bl_del_port"};
// These only read, so firewall_operation sends them to log_reply and skips the comparison with the
// session.
constexpr std::array log_operations{"attack_count", "attack_log", "proxy_block_log"};

// A rule the firewall already holds that would cut the session off once it is on; a rule
// list that cannot be read fails.
Result<std::optional<std::string>> blocking_rule(const RemoteShell& shell, FirewallType type,
                                                 const ssh_source::Source& source) {
    const bool ufw = type == FirewallType::Ufw;
    // "ufw show added" lists the rules even while ufw is off, which is the state before enabling.
    // firewall-cmd needs the running daemon, so the offline tool is asked when it fails.
    auto rules = output_of(shell, ufw ? "ufw show added 2>/dev/null"
                                      : "firewall-cmd --permanent --list-rich-rules 2>/dev/null || "
                                        "firewall-offline-cmd --list-rich-rules 2>/dev/null");
    if (!rules) {
        return fail(rules.error());
    }
    const std::string& listed = *rules;
    size_t start = 0;
    while (start < listed.size()) {
        // On a last line without a newline find returns npos, which min turns into the length of
        // the text; the line is still read, and the next start lies past the end and stops the
        // loop.
        const size_t end = std::min(listed.find('\n', start), listed.size());
        const std::string line = trimmed(std::string_view(listed).substr(start, end - start));
        start = end + 1;
        // The conditional binds more loosely than "&&", so each firewall pairs its own line prefix
        // with its own parser. Headings and notes in the listing fail the prefix test and are
        // passed over. The whole line is returned because the refusal quotes it to the user.
        if (ufw ? line.starts_with("ufw ") && ufw_rule_blocks(line, source)
                : line.starts_with("rule ") && rich_rule_blocks(line, source)) {
            return std::optional(line);
        }
    }
    return std::optional<std::string>();
}

// Built by rule_command and run by firewall_operation, which needs the source and the ports again
// to compare a new deny with the session. An empty fallback means there is no second try.
struct RuleCommand {
    std::string line;
    // Run instead when ufw refuses to put the rule first because its list is still empty.
    std::string fallback;
    // A deny being added: of this source, for these ports (none: every port).
    bool adds_deny = false;
    std::string from;
    std::optional<PortTarget> target;
};

// ufw writes a range with a colon: the entries 80 to 80 and 8000 to 8010 become "80,8000:8010".
// firewalld_rules writes the same range with a hyphen.
std::string ufw_port_list(const PortTarget& target) {
    std::string ports;
    for (const PortTarget::Range& range : target.ranges) {
        ports += ports.empty() ? "" : ",";
        ports += range.first == range.last ? fmt::format("{}", range.first)
                                           : fmt::format("{}:{}", range.first, range.last);
    }
    return ports;
}

// The action goes in unquoted because it can be several words, such as "prepend deny", so it must
// be fixed text from the code and not a value from the request.
std::string ufw_rule(std::string_view action, const std::string& from,
                     const std::optional<PortTarget>& target) {
    std::string line = fmt::format("ufw {} from {}", action, shell::quote(from));
    if (target) {
        line += fmt::format(" to any port {}", shell::quote(ufw_port_list(*target)));
        // ufw wants a protocol for port lists and ranges, so tcp is filled in there. A single port
        // without one is left as it is, and the rule then covers both tcp and udp.
        const std::string protocol = !target->protocol.empty()
                                         ? target->protocol
                                         : (target->is_list_or_range() ? "tcp" : std::string());
        if (!protocol.empty()) {
            line += " proto " + shell::quote(protocol);
        }
    }
    return line;
}

// One rich rule per port entry; the address family follows the source address.
std::string firewalld_rules(std::string_view option, std::string_view action,
                            const std::string& from, const std::optional<PortTarget>& target) {
    // A colon is enough to tell the families apart, since it occurs in every IPv6 address and in
    // no IPv4 address.
    const std::string head =
        fmt::format(R"(rule family="{}" source address="{}")",
                    from.find(':') != std::string::npos ? "ipv6" : "ipv4", from);
    std::vector<std::string> rules;
    if (!target) {
        rules.push_back(fmt::format("{} {}", head, action));
    } else {
        // A port in a rich rule needs a protocol, so tcp is the default even for a single port,
        // unlike in ufw_rule. The entries 80 and 8000 to 8010 give two rules, the second with
        // port="8000-8010".
        const std::string protocol = target->protocol.empty() ? "tcp" : target->protocol;
        for (const PortTarget::Range& range : target->ranges) {
            const std::string port = range.first == range.last
                                         ? fmt::format("{}", range.first)
                                         : fmt::format("{}-{}", range.first, range.last);
            rules.push_back(
                fmt::format(R"({} port port="{}" protocol="{}" {})", head, port, protocol, action));
        }
    }
    // All rules travel as repeated options of one call. A --permanent change does not touch the
    // running firewall, so the reload puts it into effect, and it runs only when the call
    // succeeded.
    std::string line = "firewall-cmd --permanent";
    for (const std::string& rule : rules) {
        line += fmt::format(" {}={}", option, shell::quote(rule));
    }
    return line + " && firewall-cmd --reload";
}

// Expects one of the names in rule_operations, because the name is taken apart by its prefix, its
// fourth character onwards and its suffix. The address is checked before any command text is
// built, and a name ending in "_port" must come with a valid "to".
std::expected<RuleCommand, std::string> rule_command(std::string_view op, FirewallType type,
                                                     const json& args) {
    const auto from = text_arg(args, "from");
    if (!from || !ip_address::check(*from)) {
        return std::unexpected(fmt::format("无效的来源地址: {}", from.value_or("")));
    }
    std::optional<PortTarget> target;
    if (op.ends_with("_port")) {
        const auto to = text_arg(args, "to");
        target = to ? port_target(*to) : std::nullopt;
        if (!target) {
            return std::unexpected(fmt::format("无效的目标端口: {}", to.value_or("")));
        }
    }
    // For "bl_del_port" the prefix is not "wl_", so allow is false, and the rest, "del_port", does
    // not start with "add", so add is false: a deny is removed. adds_deny is true only for
    // "bl_add" and "bl_add_port", the two that could cut the session off.
    const bool allow = op.starts_with("wl_");
    const bool add = op.substr(3).starts_with("add");
    RuleCommand command{{}, {}, add && !allow, *from, target};
    if (type == FirewallType::Firewalld) {
        // firewalld removes a rich rule by its full text, so adding and removing must go through
        // the same builder with the same action words; a change to one alone would leave old rules
        // that can no longer be removed.
        command.line = firewalld_rules(add ? "--add-rich-rule" : "--remove-rich-rule",
                                       allow ? "accept" : "reject", *from, target);
    } else if (!add) {
        // ufw deletes by repeating the rule itself, and the position it was inserted at is not
        // part of that, so a deny added with "prepend" is removed with a plain "delete deny".
        command.line = ufw_rule(allow ? "delete allow" : "delete deny", *from, target);
    } else if (allow) {
        command.line = ufw_rule("allow", *from, target);
    } else {
        // ufw takes the first rule that matches: a deny behind the allows would let the address
        // through to every opened port.
        command.line = ufw_rule("prepend deny", *from, target);
        command.fallback = ufw_rule("deny", *from, target);
    }
    return command;
}

// n of attack_log: a non-negative whole JSON number, else 20.
std::int64_t log_lines(const json& args) {
    // The number is written directly after "tail -", so a negative one must not get through.
    const auto n = command_args::integer(args, "n");
    return n && *n >= 0 ? *n : 20;
}

// The argument is appended as shell text and not quoted, so a "||" in it applies to the whole
// pipeline. Callers must pass only commands built in the code.
std::string journal_command(std::string_view tail) {
    return fmt::format(R"(journalctl -u firewalld --since "1 week ago" 2>/dev/null | {})", tail);
}

// Returns the current log and its first rotated copy. A setting of /var/log/fw.log gives that path
// and /var/log/fw.log.1; without a setting the usual ufw path is taken. Neither file has to exist,
// since log_query copes with a missing one.
Result<std::vector<std::string>> ufw_log_files(const RemoteShell& shell) {
    auto configured = output_of(
        shell,
        "grep -i '^logfile' /etc/ufw/ufw.conf 2>/dev/null | cut -d= -f2- | xargs || echo ''");
    if (!configured) {
        return fail(configured.error());
    }
    std::string path = trimmed(*configured);
    if (path.empty()) {
        path = "/var/log/ufw.log";
    }
    return std::vector<std::string>{path, path + ".1"};
}

// The firewall's count of refused packets, or its last lines of them. A query that cannot
// run fails: it must not read as "nothing refused".
Result<std::string> log_query(const RemoteShell& shell, std::string_view op, FirewallType type,
                              std::int64_t lines) {
    // Any name but "attack_count" is treated as the log query here; log_reply handles
    // "proxy_block_log" itself and does not pass it on.
    if (type == FirewallType::Firewalld) {
        if (op == "attack_count") {
            auto count =
                output_of(shell, journal_command("grep -cE 'FINAL_REJECT|DROP' || echo 0"));
            if (!count) {
                return fail(count.error());
            }
            // When nothing matches, "grep -c" prints 0 and also exits with 1, so the fallback echo
            // adds a second 0. Cutting at the first newline turns "0\n0" into "0"; without a
            // newline find gives npos and the text stays whole.
            const std::string text = trimmed(*count);
            return text.substr(0, text.find('\n'));
        }
        return output_of(shell, journal_command(fmt::format(
                                    "grep -E 'FINAL_REJECT|DROP' | tail -{} || echo ''", lines)));
    }
    auto files = ufw_log_files(shell);
    if (!files) {
        return fail(files.error());
    }
    std::uint64_t total = 0;
    std::string log;
    // Counts of the two files are added up, so 12 in the current log and 30 in the rotated one
    // answer 42. The line limit holds for each file on its own: with 20, up to 40 lines can come
    // back.
    for (const std::string& file : *files) {
        const std::string command =
            op == "attack_count"
                ? fmt::format("grep -cE 'DPT|UFW BLOCK' {} 2>/dev/null || echo 0",
                              shell::quote(file))
                : fmt::format("grep -E 'DPT|UFW BLOCK' {} 2>/dev/null | tail -{} || echo ''",
                              shell::quote(file), lines);
        auto found = output_of(shell, command);
        if (!found) {
            return fail(found.error());
        }
        const std::string text = trimmed(*found);
        if (op == "attack_count") {
            // A missing file gives the fallback's 0, and text that is no plain number adds 0 as
            // well.
            total += unsigned_decimal(text).value_or(0);
        } else if (!text.empty()) {
            log += text + "\n";
        }
    }
    return op == "attack_count" ? std::to_string(total) : log;
}

CommandResult unsupported(std::string_view what) {
    return failed(fmt::format("不支持的防火墙操作: {}", what));
}

// The firewall's view of the request's server; the login check goes to that same server.
FirewallHost host_of(const OpsCall& call, RemoteWork& work) {
    // The configured port is handed over as the fallback ports_to_open uses when the session's
    // source is unknown.
    FirewallHost host{shell_of(work.session), work.config.port, {}};
    host.login_check = call.handles.login_check;
    if (!host.login_check) {
        // The lambda holds its own copies of the manager pointer and the settings, so it does not
        // depend on the call's lifetime. It opens a new session on purpose: a connection that
        // already exists can survive a firewall change and would prove nothing about new logins.
        host.login_check = [ssh = call.handles.ssh, config = work.config]() -> VoidResult {
            auto fresh = ssh->open_session(config);
            if (!fresh) {
                return fail(fresh.error());
            }
            return {};
        };
    }
    return host;
}

} // namespace

Result<json> detect_firewall(const RemoteShell& shell) {
    auto identity = os_identity(shell);
    if (!identity) {
        return fail(identity.error());
    }
    const std::string& os = identity->id;
    // The system family alone decides which firewall is looked for, so ufw on a RHEL system is
    // reported as firewalld not installed. firewall_enable chooses differently and asks ufw
    // itself.
    const FirewallType type =
        identity->is_rhel_family() ? FirewallType::Firewalld : FirewallType::Ufw;
    // Only a probe that ran and printed the marker finds no firewall.
    auto probe =
        output_of(shell, type == FirewallType::Firewalld
                             ? "firewall-cmd --state 2>/dev/null || echo '__FW_NOT_FOUND__'"
                             : "ufw status verbose 2>/dev/null || echo '__FW_NOT_FOUND__'");
    if (!probe) {
        return fail(probe.error());
    }
    if (contains(*probe, not_found_marker)) {
        ops_log()->info("[firewall] detect: os={} expected={} installed=false", os,
                        type_name(type));
        return json{
            {"installed", false}, {"type", type_name(type)}, {"enabled", false}, {"raw", ""}};
    }
    bool enabled = false;
    std::string raw;
    if (type == FirewallType::Firewalld) {
        enabled = contains(*probe, "running");
        auto listed = output_of(shell, "firewall-cmd --list-all 2>/dev/null || echo ''");
        if (!listed) {
            return fail(listed.error());
        }
        raw = trimmed(*listed);
    } else {
        // The full phrase is needed, because "active" alone would also match "Status: inactive".
        enabled = contains(*probe, "Status: active");
        raw = trimmed(*probe);
    }
    ops_log()->info("[firewall] detect: os={} type={} enabled={}", os, type_name(type), enabled);
    return json{{"installed", true}, {"type", type_name(type)}, {"enabled", enabled}, {"raw", raw}};
}

namespace {

// Leaves success and still_enabled false; enable_firewall sets the latter itself when the
// switch-off failed too.
EnableOutcome failed_enable(std::string output, std::string error) {
    EnableOutcome outcome;
    outcome.output = std::move(output);
    outcome.error = std::move(error);
    return outcome;
}

} // namespace

namespace {

// What switching on must open, once nothing the firewall holds would cut the session off; the
// refusal when something would, or when what decides it cannot be read.
std::expected<std::vector<std::uint16_t>, std::string> ports_for_enable(const FirewallHost& host,
                                                                        FirewallType type) {
    // There are three outcomes: an error means the source could not be determined and refuses; an
    // empty value means no source is known, which skips the rule check and makes ports_to_open use
    // the configured port; a source is checked against the rules. Everything up to the return only
    // reads, so a refusal leaves the server as it was.
    const auto source = session_source(host.shell);
    if (!source) {
        return std::unexpected(
            failure_text("无法确认当前 SSH 连接的来源地址，已拒绝启用", source.error()));
    }
    if (*source) {
        const auto rule = blocking_rule(host.shell, type, **source);
        if (!rule) {
            return std::unexpected(
                failure_text("无法读取防火墙中已有的规则，已拒绝启用", rule.error()));
        }
        if (*rule) {
            ops_log()->warn("[firewall] 拒绝启用 {}: 规则 {} 会阻断来源地址 {}", type_name(type),
                            **rule, (*source)->address);
            return std::unexpected(fmt::format("防火墙中已有的规则「{}」会阻断当前 SSH 连接的"
                                               "来源地址 {}，已拒绝启用",
                                               **rule, (*source)->address));
        }
    }
    auto ports = ports_to_open(host, *source);
    if (!ports) {
        return std::unexpected(
            failure_text("无法读取 Web 服务器监听的端口，已拒绝启用", ports.error()));
    }
    return std::move(*ports);
}

} // namespace

// Nothing changes on the server until the enable command runs. The login check that follows must
// be set, since calling an empty std::function throws; host_of always supplies one.
EnableOutcome enable_firewall(const FirewallHost& host, FirewallType type) {
    const auto checked = ports_for_enable(host, type);
    if (!checked) {
        return failed_enable("", checked.error());
    }
    const std::vector<std::uint16_t>& ports = *checked;
    std::string opened;
    for (const std::uint16_t port : ports) {
        opened += fmt::format("{}{}/tcp", opened.empty() ? "" : ", ", port);
    }
    ops_log()->info("[firewall] enable {}: 放行端口 {}", type_name(type), opened);
    const auto run = host.shell(enable_command(type, ports));
    if (!run) {
        return failed_enable("", run.error().to_string());
    }
    const std::string output = fmt::format("已放行端口: {}\n{}", opened, run->stdout);
    // No switch-off is needed here: the ufw chain ends with the enabling step itself, and the
    // firewalld line has already run its own switch-off after a failed step.
    if (run->exit_code != 0) {
        return failed_enable(output,
                             fmt::format("启用 {} 失败 (exit code: {}): {}", type_name(type),
                                         run->exit_code, trimmed(run->stdout + run->stderr)));
    }
    // The switch-off goes through the session that was open before the change, as new logins are
    // just what failed. It counts as done only when the command ran and exited with 0.
    if (auto login = host.login_check(); !login) {
        ops_log()->error("[firewall] 启用后新 SSH 连接失败: {}", login.error().to_string());
        const auto off = host.shell(disable_command(type));
        if (off && off->exit_code == 0) {
            return failed_enable(output, "启用后无法建立新的 SSH 连接，已自动关闭防火墙");
        }
        // The firewall stays on and may be the reason new logins fail: say so, with what the
        // server answered and what to run on its console.
        const std::string answered = off ? fmt::format("(exit code: {}) {}", off->exit_code,
                                                       trimmed(off->stdout + off->stderr))
                                         : off.error().to_string();
        const std::string by_hand = manual_disable_command(type);
        ops_log()->error("[firewall] 自动关闭防火墙失败: {}", answered);
        EnableOutcome outcome = failed_enable(
            output, fmt::format("启用后无法建立新的 SSH 连接，自动关闭防火墙失败，防火墙仍处于开启"
                                "状态。请尽快在服务器控制台手动执行: {}\n服务器输出: {}",
                                by_hand, answered));
        outcome.still_enabled = true;
        outcome.manual_command = by_hand;
        outcome.disable_output = answered;
        return outcome;
    }
    EnableOutcome enabled;
    enabled.success = true;
    enabled.output = output;
    return enabled;
}

// The package manager is chosen by which command exists, apart from the firewall type. The replies
// tell three cases apart: the package was not installed, it was installed but could not be
// enabled, and both worked; in the last two, "output" holds what the installation printed.
json install_firewall(const FirewallHost& host, FirewallType type) {
    const std::string_view package = type_name(type);
    const auto ran = host.shell(
        fmt::format("if command -v apt-get >/dev/null 2>&1; then apt-get update -qq && apt-get "
                    "install -y {0} 2>&1; elif command -v yum >/dev/null 2>&1; then yum install "
                    "-y {0} 2>&1; elif command -v dnf >/dev/null 2>&1; then dnf install -y {0} "
                    "2>&1; else echo 'UNSUPPORTED_PKG_MANAGER'; fi",
                    package));
    if (!ran) {
        return json{{"success", false},
                    {"message", fmt::format("安装 {} 失败", package)},
                    {"error", ran.error().to_string()}};
    }
    const CommandOutput& install = *ran;
    // The branch for an unknown package manager only echoes its marker and so exits with 0, which
    // is why the text is searched besides the exit status. The install commands send stderr into
    // stdout, so an empty stderr means the reason has to be taken from stdout.
    if (install.exit_code != 0 || contains(install.stdout, "UNSUPPORTED_PKG_MANAGER")) {
        return json{{"success", false},
                    {"message", fmt::format("安装 {} 失败", package)},
                    {"error", install.stderr.empty() ? install.stdout : install.stderr}};
    }
    const EnableOutcome enabled = enable_firewall(host, type);
    if (!enabled.success) {
        json reply{{"success", false},
                   {"message", fmt::format("{} 已安装，但启用失败", package)},
                   {"error", enabled.error},
                   {"output", install.stdout}};
        if (enabled.still_enabled) {
            reply["still_enabled"] = true;
            reply["manual_command"] = enabled.manual_command;
            reply["disable_output"] = enabled.disable_output;
        }
        return reply;
    }
    return json{{"success", true},
                {"message", fmt::format("{} 安装完成并已启用", package)},
                {"output", install.stdout}};
}

namespace {

// A log query's reply; a query that cannot run fails with the reason.
CommandResult log_reply(const RemoteShell& shell, std::string_view op, FirewallType type,
                        const json& args, const std::optional<ServerInfo>& server) {
    // This query reads the web server's access log, whose path comes from the server info, so it
    // needs that info and ignores both the firewall type and "n". It picks lines with status 429,
    // Too Many Requests; the spaces in the pattern keep it from matching inside a longer number
    // such as 14290.
    const bool proxy_log = op == "proxy_block_log";
    if (proxy_log && !server) {
        return failed(std::string(no_server_info_text));
    }
    const auto output =
        proxy_log
            ? output_of(shell, fmt::format("grep ' 429 ' {} 2>/dev/null | tail -50 || echo ''",
                                           shell::quote(server->access_log)))
            : log_query(shell, op, type, log_lines(args));
    if (!output) {
        return failed(failure_text("读取日志失败", output.error()));
    }
    return CommandResult::from_json(json{{"success", true}, {"stdout", *output}, {"stderr", ""}});
}

} // namespace

CommandResult firewall_operation(const RemoteShell& shell, const json& request,
                                 const std::optional<ServerInfo>& server) {
    const auto op = text_arg(request, "op");
    // A request with any non-null "cmd" is refused even when its "op" is valid, so command text
    // from the page is not run here.
    if (const auto cmd = command_args::value(request, "cmd"); !cmd.is_null()) {
        return unsupported(cmd.is_string() ? cmd.get<std::string>() : cmd.dump());
    }
    // Answers false for a missing name too, so behind the check below "op" is known to hold a
    // value and can be dereferenced.
    const auto known = [&](const auto& names) {
        return op && std::find(names.begin(), names.end(), *op) != names.end();
    };
    if (!known(rule_operations) && !known(log_operations)) {
        return unsupported(op.value_or(""));
    }
    const json& type_value = command_args::value(request, "type");
    FirewallType type = FirewallType::Ufw;
    // A missing or null type means ufw. Any other value is refused and not defaulted, so that a
    // rule does not go to a firewall the caller did not name.
    if (type_value == "firewalld") {
        type = FirewallType::Firewalld;
    } else if (!type_value.is_null() && type_value != "ufw") {
        return failed(fmt::format("不支持的防火墙类型: {}", type_value.is_string()
                                                                ? type_value.get<std::string>()
                                                                : type_value.dump()));
    }
    const json& args = command_args::value(request, "args");
    if (known(log_operations)) {
        return log_reply(shell, *op, type, args, server);
    }

    auto command = rule_command(*op, type, args);
    if (!command) {
        return failed(command.error());
    }
    // This has to come before the command runs, because a deny that cut the session off could not
    // be taken back over that session. An unreadable source refuses the deny; an empty one means
    // there is nothing to compare with. Allows and removals are not checked.
    if (command->adds_deny) {
        const auto source = session_source(shell);
        if (!source) {
            return failed(
                failure_text("无法确认当前 SSH 连接的来源地址，已拒绝封禁", source.error()));
        }
        if (*source && blocks_session(command->from, command->target, **source)) {
            ops_log()->warn("[firewall] 拒绝封禁 {}: 会阻断当前 SSH 连接的来源地址 {} (端口 {})",
                            command->from, (*source)->address, (*source)->server_port);
            return failed(ssh_source::refusal((*source)->address));
        }
    }
    auto run = shell(command->line);
    // Only ufw's complaint about the position leads to the second try; other failures go back as
    // they are. On an empty list a plain deny becomes the first rule anyway, so the order that
    // "prepend" is meant to secure still holds.
    if (run && run->exit_code != 0 && !command->fallback.empty() &&
        contains(run->stdout + run->stderr, "Invalid position")) {
        run = shell(command->fallback);
    }
    if (!run) {
        return failed(run.error());
    }
    // A command that ran and failed is still a normal reply, with success false and its exit
    // status in "code". Only a command that could not run takes the failed path above.
    return CommandResult::from_json(json{{"success", run->exit_code == 0},
                                         {"stdout", run->stdout},
                                         {"stderr", run->stderr},
                                         {"code", run->exit_code}});
}

CommandResult firewall_detect(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    auto detected = detect_firewall(shell_of(work->session));
    if (!detected) {
        ops_log()->warn("[firewall] 检测失败: {}", detected.error().to_string());
        return failed(failure_text("防火墙检测失败", detected.error()));
    }
    return CommandResult::from_json(*detected);
}

CommandResult firewall_enable(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    const FirewallHost host = host_of(call, *work);
    // The choice rests on whether ufw answers, not on the OS family; a probe that did not run
    // decides nothing.
    const auto probe =
        output_of(host.shell, "ufw status verbose 2>/dev/null || echo '__NOT_UFW__'");
    if (!probe) {
        return failed(failure_text("启用防火墙失败", probe.error()));
    }
    // An installed ufw answers its status query even while it is switched off, so it is chosen in
    // that state too; firewalld is taken only when the ufw command fails.
    const FirewallType type =
        contains(*probe, "__NOT_UFW__") ? FirewallType::Firewalld : FirewallType::Ufw;
    const EnableOutcome outcome = enable_firewall(host, type);
    json reply{{"success", outcome.success}, {"output", outcome.output}};
    if (!outcome.success) {
        reply["error"] = outcome.error;
    }
    // These keys are present only when the firewall was left on after a failed login check, so
    // their absence means that no manual switch-off is asked for.
    if (outcome.still_enabled) {
        reply["still_enabled"] = true;
        reply["manual_command"] = outcome.manual_command;
        reply["disable_output"] = outcome.disable_output;
    }
    return CommandResult::from_json(reply);
}

CommandResult firewall_install(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    // A missing argument compares unequal to the text, so everything except "firewalld" means ufw,
    // whereas firewall_operation refuses unknown types.
    const FirewallType type =
        text_arg(call.args, "type") == "firewalld" ? FirewallType::Firewalld : FirewallType::Ufw;
    return CommandResult::from_json(install_firewall(host_of(call, *work), type));
}

CommandResult exec_cmd(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    // The server info is passed on even when it is empty, since only the "proxy_block_log" query
    // needs it and checks for it.
    return firewall_operation(shell_of(work->session), call.args, *call.handles.server_info);
}

// Switches the firewall off with the same command enable_firewall falls back on; it uninstalls no
// package and deletes no single rule. A command that could not run is answered as a reply with
// success false and the reason, not as a failed command.
CommandResult firewall_delete(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    const FirewallType type =
        text_arg(call.args, "type") == "firewalld" ? FirewallType::Firewalld : FirewallType::Ufw;
    const auto run = shell_of(work->session)(disable_command(type));
    if (!run) {
        return CommandResult::from_json(
            json{{"success", false}, {"output", ""}, {"error", run.error().to_string()}});
    }
    return CommandResult::from_json(
        json{{"success", run->exit_code == 0}, {"output", run->stdout}});
}

CommandResult firewall_apply(const OpsCall& /*call*/) {
    return CommandResult::empty();
}

} // namespace ops_commands
