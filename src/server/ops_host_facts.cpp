/*
 * Answers four host questions for the page: the public address, the listening ports, the origin of
 * the SSH session and the access log lines of one address. The public address comes from HTTP echo
 * services asked in turn, while the other three open a remote session through begin_remote and run
 * commands on it. Text from outside is checked before use: a service's reply must be an address, a
 * port must fit 16 bits, and an address from the page is validated and quoted before it enters a
 * shell command. Nothing is kept between calls.
 */
#include "core/text_checks.h"
#include "server/ip_address.h"
#include "server/ops_handlers.h"
#include "server/shell_quote.h"
#include "settings/http_client.h"

#include <limits>

#include <fmt/format.h>

namespace ops_commands {
namespace {

// An address is a few dozen bytes; a longer body is no address.
constexpr size_t max_address_body = 256;

// The address one echo service reports, or the reason it gave none.
std::expected<std::string, std::string> ask_echo_service(const std::string& url,
                                                         std::chrono::milliseconds limit) {
    // The limit covers one whole request to one service, so a lookup that has to go through
    // several services can take about that long for each of them.
    auto reply = http_client::send({
        .url = url,
        .limits = {.connect = {}, .total = limit, .max_body = max_address_body},
        .route = http_client::Route::proxy_variables,
        .user_agent = "curl/7.0",
    });
    // A body over the size cap gets its own message, since the likely cause is a web page rather
    // than a network fault.
    if (!reply) {
        return std::unexpected(reply.error().over_limit ? std::string("响应过长，不是 IP 地址")
                                                        : reply.error().text);
    }
    if (reply->status < 200 || reply->status > 299) {
        return std::unexpected(fmt::format("HTTP {}", reply->status));
    }
    // Services commonly end the address with a newline, so the body is trimmed before the check
    // and the trimmed text is what gets returned.
    const std::string address = text_checks::trimmed(reply->body);
    // Only an address goes to the page: never a portal page or whatever else came back.
    if (!ip_address::canonical(address)) {
        return std::unexpected("响应不是 IP 地址");
    }
    return address;
}

std::optional<std::string_view> fourth_field(std::string_view line) {
    constexpr std::string_view blanks = " \t\v\f";
    for (int field = 0;; ++field) {
        const size_t start = line.find_first_not_of(blanks);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(start);
        // For the last field find_first_of returns npos, and min turns that into the rest of the
        // line.
        const size_t end = std::min(line.find_first_of(blanks), line.size());
        if (field == 3) {
            return line.substr(0, end);
        }
        line.remove_prefix(end);
    }
}

} // namespace

std::vector<ListeningPort> parse_listening_ports(std::string_view listing) {
    std::vector<ListeningPort> ports;
    while (!listing.empty()) {
        const size_t end = std::min(listing.find('\n'), listing.size());
        std::string_view line = listing.substr(0, end);
        // A last line without a newline has end equal to the size, so end + 1 must be capped:
        // removing more than the view holds is undefined.
        listing.remove_prefix(std::min(end + 1, listing.size()));
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto local = fourth_field(line);
        if (!local) {
            continue;
        }
        // The last colon is the one before the port, also for IPv6: "[::]:443" gives "443". A
        // field without a colon is tried as a bare number.
        const size_t colon = local->rfind(':');
        const auto port =
            unsigned_decimal(colon == std::string_view::npos ? *local : local->substr(colon + 1));
        // The range check comes before the narrowing cast: 65535 is kept, while 65536 would wrap
        // to 0 and is dropped. Duplicates stay, so a port listed for both IPv4 and IPv6 appears
        // twice.
        if (port && *port <= std::numeric_limits<std::uint16_t>::max()) {
            ports.push_back(
                ListeningPort{std::to_string(*port), static_cast<std::uint16_t>(*port)});
        }
    }
    return ports;
}

// The first service that yields an address ends the loop, so the order of the configured list is
// the order of preference.
CommandResult public_ip(const OpsCall& call) {
    const PublicIpLookup& lookup = call.handles.public_ip;
    for (const std::string& service : lookup.services) {
        auto address = ask_echo_service(service, lookup.limit);
        if (address) {
            return CommandResult::from_json(nlohmann::json{{"ip", *address}});
        }
        ops_log()->info("[公网IP] {} 查询失败: {}", service, address.error());
    }
    // Reached when each service failed or none is configured. It still counts as success, and the
    // reasons are only in the log.
    return CommandResult::success(R"({"ip":"unknown"})");
}

CommandResult listening_ports(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    // A listing that cannot be read fails, so that the page keeps no empty list for it.
    const auto listing = output_of(shell_of(work->session), std::string(listening_ports_command));
    if (!listing) {
        return failed(failure_text("读取监听端口失败", listing.error()));
    }
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const ListeningPort& port : parse_listening_ports(*listing)) {
        items.push_back({{"label", port.label}, {"value", port.value}});
    }
    return CommandResult::from_json(items);
}

CommandResult ssh_session_source(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::No);
    if (!work) {
        return failed(work.error());
    }
    // Two levels of result: an outer error fails the command, while an empty inner value means the
    // source is not known and is reported as an empty address with port 0.
    const auto source = session_source(shell_of(work->session));
    if (!source) {
        return failed(source.error());
    }
    return CommandResult::from_json(nlohmann::json{
        {"ip", *source ? (*source)->address : std::string()},
        {"ssh_port", *source ? (*source)->server_port : 0},
    });
}

CommandResult ip_detail(const OpsCall& call) {
    auto work = begin_remote(call, NeedsServer::Yes);
    if (!work) {
        return failed(work.error());
    }
    // A missing "ip" reads as empty and selects the last 20 log lines, whatever address they hold.
    const std::string ip = text_arg(call.args, "ip").value_or("");
    const std::string log_file = shell::quote(work->server.access_log);
    std::string command;
    if (ip.empty()) {
        command = fmt::format("tail -n 20 {} 2>/dev/null", log_file);
    } else {
        // One address, matched as fixed text and as a whole word: 1.2.3.4 is not 1.2.3.45.
        const auto address = ip_address::canonical(ip);
        if (!address) {
            return failed(fmt::format("IP 地址格式无效: {}", ip));
        }
        // The canonical form is searched for, not the spelling the page sent. The pipeline's exit
        // status is that of tail, so a grep without a match gives empty output and not a failed
        // command.
        command = fmt::format("grep -F -w -e {} {} 2>/dev/null | tail -20", shell::quote(*address),
                              log_file);
    }
    const auto lines = output_of(shell_of(work->session), command);
    if (!lines) {
        return failed(failure_text("读取访问日志失败", lines.error()));
    }
    return CommandResult::from_json(nlohmann::json{{"ip", ip}, {"lines", *lines}});
}

} // namespace ops_commands
