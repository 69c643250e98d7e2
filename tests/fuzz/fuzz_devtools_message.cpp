// A message on the DevTools socket, from whatever process listens on the debug port: reading
// it never throws (it runs on the socket's own thread), a value it keeps nests no deeper than
// the limit, and a reply's result is an object or a failure.
#include "automation/devtools_message.h"
#include "core/strict_json.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

std::size_t depth_of(const json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> open{{&value, 1}};
    while (!open.empty()) {
        const auto [current, depth] = open.back();
        open.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (const json& child : *current) {
            open.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    devtools::Incoming incoming = devtools::read_message(text);
    if (auto* reply = std::get_if<devtools::IncomingReply>(&incoming)) {
        if (reply->message) {
            fuzz_check(depth_of(*reply->message) <= strict_json::max_depth,
                       "a kept reply nests within the limit", text);
            const auto result = devtools::reply_result(std::move(*reply->message), "Fuzz.call");
            fuzz_check(!result || result->is_object(), "a result is an object", text);
            if (result) {
                // What the tab reads of an evaluation's answer.
                (void)devtools::fields::text(*result, "errorText");
                if (const json* remote = devtools::fields::object(*result, "result")) {
                    (void)devtools::fields::member(*remote, "value");
                }
            }
        }
    } else if (auto* event = std::get_if<devtools::IncomingEvent>(&incoming)) {
        fuzz_check(depth_of(event->message) <= strict_json::max_depth,
                   "a kept event nests within the limit", text);
        fuzz_check(devtools::fields::text(event->message, "method").has_value(),
                   "an event has its method", text);
    }
    return 0;
}
