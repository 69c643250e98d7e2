#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

// The program's small HTTP client over libcurl: one request per call, nothing kept between
// calls. Requests go direct (the proxy variables are ignored), certificates are verified,
// redirects are not followed and only http and https are spoken.
namespace http_client {

struct Limits {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds total{300'000};
    std::size_t max_body = 32 * 1024 * 1024;
};

// Where a request failed: setting the client up, the exchange itself (no connection, TLS, a
// time-out, a status of 400 or more), or reading the body (broken off or over the limit).
struct Failure {
    enum class Stage { setup, request, read };
    Stage stage;
    std::string text; // for the user: one Chinese sentence naming the address (failure_text)
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// POSTs `body` and returns the whole reply body.
std::expected<std::string, Failure> post(const std::string& url, const std::string& body,
                                         const Headers& headers, const Limits& limits);

// GETs `url` and returns the whole reply body.
std::expected<std::string, Failure> get(const std::string& url, const Limits& limits);

} // namespace http_client
