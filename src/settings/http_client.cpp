#include "settings/http_client.h"

#include <curl/curl.h>
#include <mutex>

namespace http_client {

bool ready() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

size_t collect_limited(char* data, size_t size, size_t count, void* target) {
    auto& body = *static_cast<LimitedBody*>(target);
    const size_t bytes = size * count;
    if (body.text.size() + bytes > body.limit) {
        body.too_long = true;
        return 0; // aborts the transfer
    }
    body.text.append(data, bytes);
    return bytes;
}

} // namespace http_client
