#pragma once

#include <chrono>
#include <cstddef>
#include <curl/curl.h>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's one HTTP client over libcurl, for every request to the outside: one request
// per call, nothing kept between calls. What all requests share lives here: certificates are
// verified against the system's trust store, only http and https are spoken, time limits
// hold, a body past its limit is refused, and the user reads one Chinese sentence naming the
// address while the client's own words go to the log.
namespace http_client {

struct Limits {
    // Zero leaves connecting to the whole request's limit; a time-out then names that limit.
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds total{300'000};
    std::size_t max_body = 32 * 1024 * 1024;
};

// Where a request failed: setting the client up, the exchange itself (no connection, TLS, a
// time-out, a status of 400 or more), or reading the body (broken off or over the limit).
struct Failure {
    enum class Stage { setup, request, read };
    Stage stage;
    std::string text;        // for the user: one Chinese sentence naming the address
    bool over_limit = false; // the body was longer than Limits::max_body
    long status = 0;         // the status of 400 or more the server answered with
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// How a request reaches its server.
enum class Route {
    direct,          // no proxy; the proxy variables are ignored
    proxy_variables, // through the proxy the usual variables name, when they name one
};

struct Request {
    std::string url{};
    const std::string* body = nullptr; // a POST of this body; a GET when null
    Headers headers{};
    Limits limits{};
    Route route = Route::direct;
    bool follow_https_redirects = false; // up to 10 redirects, each to an https address
    std::string user_agent{};            // none when empty
};

struct Response {
    long status = 0; // below 400
    std::string body;
};

std::expected<Response, Failure> send(const Request& request);

// POSTs `body` directly and returns the whole reply body.
std::expected<std::string, Failure> post(const std::string& url, const std::string& body,
                                         const Headers& headers, const Limits& limits);

// GETs `url` directly and returns the whole reply body.
std::expected<std::string, Failure> get(const std::string& url, const Limits& limits);

// The address of `url` as the user knows it: scheme, host and port, without path or query.
std::string address_of(std::string_view url);

// What the user is told when a request to `url` went wrong: one Chinese sentence that names
// the address and says what to check. `outcome` is the client's result; with CURLE_OK, the
// HTTP status (400 or more) is what went wrong. With a time limit, a time-out names it.
std::string failure_text(CURLcode outcome, long http_status, std::string_view url,
                         std::chrono::milliseconds time_limit = {});

} // namespace http_client
