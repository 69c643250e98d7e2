/*
 * Splits the server's answer to the connection query into the client's canonical address and the
 * port it reached, and words the refusal of a rule that would block that address.
 */
#include "server/ssh_source.h"

#include "server/ip_address.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace ssh_source {

std::optional<Source> parse(std::string_view connection) {
    std::vector<std::string_view> fields;
    size_t start = connection.find_first_not_of(" \t\r\n");
    while (start != std::string_view::npos) {
        const size_t end = connection.find_first_of(" \t\r\n", start);
        fields.push_back(connection.substr(start, end - start));
        // After a last field with no blank behind it `end` is npos, and searching from there ends
        // the loop.
        start = connection.find_first_not_of(" \t\r\n", end);
    }
    if (fields.size() < 4) {
        return std::nullopt;
    }
    auto address = ip_address::canonical(fields[0]);
    unsigned port = 0;
    const std::string_view port_text = fields[3];
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // "22x" leaves `end` short of the text and 70000 exceeds the range, so the cast below cannot
    // truncate.
    if (!address || error != std::errc() || end != port_text.data() + port_text.size() ||
        port < 1 || port > 65535) {
        return std::nullopt;
    }
    return Source{std::move(*address), static_cast<std::uint16_t>(port)};
}

std::string refusal(std::string_view address) {
    return fmt::format("该规则会阻断当前 SSH 连接的来源地址 {}，已拒绝", address);
}

} // namespace ssh_source
