/*
 * Finds out, by running shell commands on a server, which system it has and where its OpenResty
 * binary, configuration, master process and access log are. detect_server runs the steps in a
 * fixed order because later ones use earlier results: the binary leads to the configuration path,
 * both lead to the process, and the configuration and the process lead to the log. A search
 * without a hit gives a default, an empty string, 0 or "unknown", while an error from the
 * RemoteShell ends the whole detection.
 */
#include "server/server_detection.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "server/shell_quote.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace server_detection {
namespace {

using text_checks::ascii_lower;
using text_checks::contains;
using text_checks::trimmed;

constexpr std::string_view default_config_path = "/usr/local/openresty/nginx/conf/nginx.conf";
constexpr std::string_view default_config_folder = "/usr/local/openresty/nginx/conf";
constexpr std::string_view default_access_log = "/var/log/nginx/access.log";
// Tried in this order; the first file that exists is taken.
constexpr std::array<std::string_view, 6> binary_candidates{
    "/usr/local/openresty/nginx/sbin/nginx",
    "/usr/local/openresty/bin/openresty",
    "/opt/openresty/nginx/sbin/nginx",
    "/opt/openresty/bin/openresty",
    "/usr/sbin/openresty",
    "/usr/bin/openresty",
};
constexpr std::array<std::string_view, 2> access_log_candidates{
    "/var/log/nginx/access.log",
    "/usr/local/openresty/nginx/logs/access.log",
};

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream stream{std::string(text)};
    std::string word;
    while (stream >> word) {
        out.push_back(word);
    }
    return out;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream stream{std::string(text)};
    std::string line;
    while (std::getline(stream, line)) {
        out.push_back(line);
    }
    return out;
}

// A path as the later commands use it: one line, absolute, no control character (a NUL or an
// escape would change or cut the file the commands name). Anything else is no path.
bool usable_path(std::string_view path) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would fall below 0x20; the
    // cast keeps such paths usable.
    return path.starts_with('/') && std::ranges::none_of(path, [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

// The path a lookup printed (which, command -v, find …): its first line, as `head -1` would
// give it; nothing when that line is no usable path.
std::string printed_path(std::string_view answer) {
    // An answer such as "openresty is /usr/bin/openresty" does not start with a slash and so gives
    // an empty string.
    const std::vector<std::string> all = lines(answer);
    const std::string first = all.empty() ? std::string() : trimmed(all.front());
    return usable_path(first) ? first : std::string();
}

// Splitting a directive at spaces leaves its semicolon on the path: "/var/log/a.log;" becomes
// "/var/log/a.log".
std::string without_trailing_semicolons(std::string word) {
    while (!word.empty() && word.back() == ';') {
        word.pop_back();
    }
    return word;
}

// Runs one probe and gives its trimmed standard output.
class Prober {
public:
    // Only a reference is kept, so the shell must outlive the Prober.
    explicit Prober(const RemoteShell& shell) : shell_(shell) {}

    // Looks at neither the exit status nor standard error: callers recognise a failed lookup by
    // the text that comes back, often an empty one.
    Result<std::string> run(const std::string& command) {
        auto output = shell_(command);
        if (!output) {
            return fail(output.error());
        }
        return trimmed(output->stdout);
    }
    Result<CommandOutput> run_whole(const std::string& command) { return shell_(command); }

    // A probe that prints a path.
    Result<std::string> run_path(const std::string& command) {
        auto output = run(command);
        if (!output) {
            return fail(output.error());
        }
        return printed_path(*output);
    }

    Result<bool> file_exists(std::string_view path) {
        auto output = run(fmt::format("test -f {} && echo found || echo ''", shell::quote(path)));
        if (!output) {
            return fail(output.error());
        }
        return *output == "found";
    }

private:
    const RemoteShell& shell_;
};

// Returns the error from the calling function, or makes the value available as `target`. It
// expands to several statements, so it needs a braced scope, and a name can be used once per
// scope. `target` refers into `target_result` and is valid as long as that is.
#define TRY_ASSIGN(target, expression)                                                             \
    auto target##_result = (expression);                                                           \
    if (!target##_result) {                                                                        \
        return fail(target##_result.error());                                                      \
    }                                                                                              \
    auto& target = *target##_result

// The answer names a family: Debian counts as "ubuntu", CentOS and Fedora count as "redhat".
Result<std::string> detect_os_type(Prober& probe, const std::string& os_release) {
    const std::string release = ascii_lower(os_release);
    if (contains(release, "ubuntu") || contains(release, "debian")) {
        return std::string("ubuntu");
    }
    if (contains(release, "rhel") || contains(release, "centos") || contains(release, "fedora")) {
        return std::string("redhat");
    }
    // The release text named no known system, so the package manager decides. `which` prints a
    // path first, as in "/usr/bin/apt-get\nubuntu", hence the search within the answer instead of
    // a comparison.
    TRY_ASSIGN(answer, probe.run("which apt-get 2>/dev/null && echo 'ubuntu' || (which yum "
                                 "2>/dev/null && echo 'redhat') || echo 'unknown'"));
    const std::string family = ascii_lower(answer);
    if (contains(family, "ubuntu")) {
        return std::string("ubuntu");
    }
    if (contains(family, "redhat")) {
        return std::string("redhat");
    }
    return std::string("unknown");
}

// Goes from the search path over fixed places to a file search and returns at the first hit. An
// empty string means that no binary was found, and the later steps test for it.
Result<std::string> find_engine_binary(Prober& probe) {
    TRY_ASSIGN(on_path, probe.run_path("which openresty 2>/dev/null || echo ''"));
    if (!on_path.empty()) {
        return on_path;
    }
    TRY_ASSIGN(version, probe.run("openresty -v 2>&1 | head -1 || echo ''"));
    if (contains(version, "nginx version") || contains(version, "openresty")) {
        // `command -v` can print an alias instead of a path; run_path turns that into an empty
        // string, and the search goes on with the fixed places.
        TRY_ASSIGN(located, probe.run_path(
                                "command -v openresty 2>/dev/null || type openresty 2>/dev/null | "
                                "head -1 || which openresty 2>/dev/null || readlink -f $(which "
                                "openresty) 2>/dev/null || echo ''"));
        if (!located.empty()) {
            return located;
        }
        logger::get("corvane::modules::ssh_manager")
            ->warn("检测到 openresty 已安装但未能找到完整路径，继续尝试常见路径...");
    }
    for (std::string_view candidate : binary_candidates) {
        TRY_ASSIGN(exists, probe.file_exists(candidate));
        if (exists) {
            return std::string(candidate);
        }
    }
    // Five levels reach /usr/local/openresty/bin/openresty, which lies four below /usr. `-type f`
    // passes over folders named openresty, and run_path keeps the first of up to three lines.
    TRY_ASSIGN(found, probe.run_path("find /usr /opt /sbin -maxdepth 5 -name openresty -type f "
                                     "2>/dev/null | head -3 || echo ''"));
    if (!found.empty()) {
        return found;
    }
    // OpenResty's binary can also be called nginx. Its version line then names openresty, so a
    // plain nginx is not taken; the line goes to standard error, hence `2>&1`.
    TRY_ASSIGN(nginx_version, probe.run("nginx -v 2>&1 | head -1 || echo ''"));
    if (contains(nginx_version, "openresty")) {
        TRY_ASSIGN(nginx_path, probe.run_path("which nginx 2>/dev/null || echo ''"));
        if (!nginx_path.empty()) {
            return nginx_path;
        }
    }
    return std::string();
}

// The file named by the engine's own configuration test ("the configuration file X syntax
// is ok"), else the default.
Result<std::string> find_config_path(Prober& probe, const std::string& engine_bin) {
    if (engine_bin.empty()) {
        return std::string(default_config_path);
    }
    TRY_ASSIGN(test,
               probe.run_whole(fmt::format("{} -t 2>&1 | head -20", shell::quote(engine_bin))));
    const std::string text = test.stdout + "\n" + test.stderr;
    for (const std::string& line : lines(text)) {
        const std::string folded = ascii_lower(line);
        // The offset found in the folded copy is used on the original line, which requires both to
        // have the same length.
        const size_t at = folded.find("configuration file");
        if (at == std::string::npos ||
            !(contains(folded, ".conf") || contains(folded, "syntax is ok"))) {
            continue;
        }
        // In "nginx: the configuration file /etc/nginx/nginx.conf syntax is ok" the path is the
        // first word after the phrase. A failed test names the file in the same way,
        // "configuration file … test failed", so a configuration with errors is found too.
        const auto rest = words(line.substr(at + std::string_view("configuration file").size()));
        if (!rest.empty() && usable_path(rest.front()) && rest.front().ends_with(".conf")) {
            return rest.front();
        }
    }
    return std::string(default_config_path);
}

// The result has no final slash: "/etc/nginx/nginx.conf" gives "/etc/nginx", and "/nginx.conf"
// gives an empty string, so "/conf.d/" can be appended to either.
std::string config_folder(const std::string& config_path) {
    const size_t slash = config_path.rfind('/');
    if (slash == std::string::npos) {
        return std::string(default_config_folder);
    }
    return config_path.substr(0, slash);
}

// The master process: the live process named in the engine's pid file (from the
// configuration, else the build's default), else the oldest "nginx: master process". Neither
// can match the probe's own shell, and workers are never taken for the master.
Result<std::uint32_t> find_master_pid(Prober& probe, const std::string& engine_bin,
                                      const std::string& config_path) {
    if (engine_bin.empty()) {
        return 0u;
    }
    // The pid directive counts only when its path is absolute; otherwise the `--pid-path` printed
    // by `-V` is used. `tr` keeps only digits. A pid file can outlast its process and the number
    // can pass to another one, so /proc must show "master process" for it; if not, pgrep searches,
    // and 0 stands for no process.
    const std::string command = fmt::format(
        "f=$(sed -n 's/^[[:space:]]*pid[[:space:]][[:space:]]*\\([^;[:space:]]*\\).*/\\1/p' {} "
        "2>/dev/null | head -1); case \"$f\" in /*) ;; *) f=$({} -V 2>&1 | sed -n "
        "'s/.*--pid-path=\\([^[:space:]]*\\).*/\\1/p' | head -1);; esac; "
        "p=$(cat \"$f\" 2>/dev/null | tr -dc 0-9); "
        "if [ -n \"$p\" ] && grep -q 'master process' /proc/\"$p\"/cmdline 2>/dev/null; "
        "then echo \"$p\"; else pgrep -o -f '^nginx: master process' 2>/dev/null || echo 0; fi",
        shell::quote(config_path), shell::quote(engine_bin));
    TRY_ASSIGN(answer, probe.run(command));
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), pid);
    // The whole answer must be one number that fits 32 bits: "812" gives 812, while "812 x" or an
    // overflow gives 0, which find_access_log treats as no process.
    if (answer.empty() || error != std::errc() || end != answer.data() + answer.size()) {
        return 0u;
    }
    return pid;
}

// The main configuration is asked first, then the files beside it, the files the master holds open
// and two common places. The default at the end is returned without a check that it exists.
Result<std::string> find_access_log(Prober& probe, const std::string& config_path,
                                    std::uint32_t pid) {
    TRY_ASSIGN(directive,
               probe.run(fmt::format("cat {} 2>/dev/null | grep -E 'access_log\\s+' | grep -v "
                                     "'^\\s*#' | grep -v 'off' | tail -1",
                                     shell::quote(config_path))));
    // In "access_log /var/log/a.log main;" the path is the second word. A relative path, a
    // variable or a syslog target does not start with a slash, so the search goes on with the next
    // source.
    if (const auto parts = words(directive); parts.size() >= 2 && usable_path(parts[1])) {
        return without_trailing_semicolons(parts[1]);
    }

    std::string folder = config_path;
    // "/etc/nginx/nginx.conf" becomes "/etc/nginx/", which grep searches with its subfolders. A
    // configuration file of another name keeps its whole path, and grep then reads that file
    // alone. Each pass shortens the string, so the loop ends.
    for (size_t at; (at = folder.find("nginx.conf")) != std::string::npos;) {
        folder.erase(at, std::string_view("nginx.conf").size());
    }
    TRY_ASSIGN(included, probe.run(fmt::format(
                             "grep -r 'access_log\\s' {} 2>/dev/null | grep -v '#\\|off\\|32' "
                             "| tail -3",
                             shell::quote(folder))));
    for (const std::string& line : lines(included)) {
        // grep -r can put the file name in front, as in "/etc/nginx/conf.d/a.conf: access_log
        // /var/log/a.log;", so the path is looked for behind the directive's name.
        const size_t at = line.find("access_log");
        if (at == std::string::npos) {
            continue;
        }
        const auto rest = words(line.substr(at + std::string_view("access_log").size()));
        if (!rest.empty()) {
            const std::string path = without_trailing_semicolons(rest.front());
            if (usable_path(path)) {
                return path;
            }
        }
    }

    if (pid > 0) {
        const std::string quoted_pid = shell::quote(std::to_string(pid));
        TRY_ASSIGN(open_logs,
                   probe.run(fmt::format("ls -l /proc/{}/fd/ 2>/dev/null | grep '\\.log' | head "
                                         "-3 | awk '{{print $NF}}'",
                                         quoted_pid)));
        std::vector<std::string> names;
        for (const std::string& line : lines(open_logs)) {
            if (std::string name = trimmed(line); usable_path(name)) {
                names.push_back(std::move(name));
            }
        }
        if (!names.empty()) {
            // The error log may be listed first: of error.log and access.log the second is taken.
            // Without a name holding "access", the first open log has to do.
            const auto access = std::ranges::find_if(
                names, [](const std::string& name) { return contains(name, "access"); });
            return access != names.end() ? *access : names.front();
        }
        // Reached when no usable name with ".log" came back; an access log may be named without
        // it, such as "/data/access_main".
        TRY_ASSIGN(open_access,
                   probe.run_path(fmt::format("ls -l /proc/{}/fd/ 2>/dev/null | grep access | head "
                                              "-1 | awk '{{print $NF}}'",
                                              quoted_pid)));
        if (!open_access.empty()) {
            return open_access;
        }
    }

    for (std::string_view candidate : access_log_candidates) {
        TRY_ASSIGN(exists, probe.file_exists(candidate));
        if (exists) {
            return std::string(candidate);
        }
    }
    return std::string(default_access_log);
}

} // namespace

Result<ServerInfo> detect_server(const RemoteShell& shell) {
    Prober probe(shell);
    ServerInfo info;

    TRY_ASSIGN(release, probe.run("cat /etc/os-release 2>/dev/null | head -5"));
    info.os_release = release;
    TRY_ASSIGN(os_type, detect_os_type(probe, info.os_release));
    info.os_type = os_type;

    TRY_ASSIGN(engine_bin, find_engine_binary(probe));
    info.engine_bin = engine_bin;
    info.engine = info.engine_bin.empty() ? "unknown" : "openresty";

    TRY_ASSIGN(config_path, find_config_path(probe, info.engine_bin));
    info.config_path = config_path;
    info.reload_cmd = info.engine_bin.empty() ? "" : info.engine_bin + " -s reload";
    // For the default configuration path this gives "/usr/local/openresty/nginx/conf/conf.d/";
    // whether the folder exists is not checked here.
    info.conf_d = config_folder(info.config_path) + "/conf.d/";

    TRY_ASSIGN(pid, find_master_pid(probe, info.engine_bin, info.config_path));
    info.pid = pid;
    TRY_ASSIGN(access_log, find_access_log(probe, info.config_path, info.pid));
    info.access_log = access_log;
    return info;
}

} // namespace server_detection
