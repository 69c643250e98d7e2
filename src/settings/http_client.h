#pragma once

#include <chrono>
#include <cstddef>
#include <curl/curl.h>
#include <string>
#include <string_view>

// What the program's HTTP requests (libcurl) share.
namespace http_client {

// Initialises libcurl once per process, before the first handle; later calls only report
// how that went.
bool ready();

// A response body collected up to a limit; a longer one aborts the transfer.
struct LimitedBody {
    explicit LimitedBody(size_t limit) : limit(limit) {}

    std::string text;
    size_t limit;
    bool too_long = false;
};

// CURLOPT_WRITEFUNCTION for a LimitedBody given as CURLOPT_WRITEDATA.
size_t collect_limited(char* data, size_t size, size_t count, void* body);

// The address of `url` as the user knows it: scheme, host and port, without path or query.
std::string address_of(std::string_view url);

// What the user is told when a request to `url` went wrong: one Chinese sentence that names
// the address and says what to check. `outcome` is the client's result; with CURLE_OK, the
// HTTP status (400 or more) is what went wrong. With a time limit, a time-out names it. The
// client's own text is for the log, never for the user.
std::string failure_text(CURLcode outcome, long http_status, std::string_view url,
                         std::chrono::milliseconds time_limit = {});

} // namespace http_client
