#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace devtools {

// The largest message read from the browser: a page's answer holds at most an AI chat answer
// or a page's text, far below this. A larger message ends the connection, and every call
// waiting on it fails.
inline constexpr std::size_t max_message_bytes = std::size_t{16} << 20;

// One WebSocket connection to a browser's DevTools endpoint. Calls block the calling thread
// until their reply arrives or the wait limit passes; any thread may call at any time.
// Replies are matched by id; events are queued per flat session for the sessions watched.
class Connection {
public:
    using Json = nlohmann::json;

    // Opens ws://host:port/path. Only loopback hosts are accepted: localhost, 127.0.0.1 and
    // [::1]. No Origin header is sent.
    static std::expected<std::shared_ptr<Connection>, std::string>
    open(const std::string& url, std::chrono::milliseconds timeout);

    virtual ~Connection() = default;

    // Sends `method` on `session_id` ("" for the browser) and waits for its result.
    // A protocol error gives its message.
    virtual std::expected<Json, std::string> call(const std::string& method, Json params,
                                                  const std::string& session_id,
                                                  std::chrono::milliseconds timeout) = 0;

    // Starts or stops queueing the events of a session.
    virtual void watch(const std::string& session_id) = 0;
    virtual void unwatch(const std::string& session_id) = 0;

    // Takes queued events of the session in arrival order until one satisfies `wanted`
    // (the others are dropped), waiting for more as needed.
    virtual std::expected<Json, std::string>
    next_event(const std::string& session_id, const std::function<bool(const Json&)>& wanted,
               std::chrono::milliseconds timeout) = 0;

    // Closes the socket; waiting and later calls fail.
    virtual void close() = 0;
};

} // namespace devtools
