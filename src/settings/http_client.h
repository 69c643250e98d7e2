#pragma once

#include <cstddef>
#include <string>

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

} // namespace http_client
