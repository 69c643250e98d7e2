/*
 * Makes one blocking libcurl request and reduces the reply to a status code and one header: the
 * body is dropped, a callback picks the header out line by line, and the status is read once the
 * transfer has succeeded.
 */
#pragma once

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

// One GET to the test bed's web server from a chosen loopback source address (127.0.0.2
// and the like), with the status and Retry-After it answered; status 0 when nothing answered.
struct HttpAnswer {
    long status = 0;
    std::string retry_after;
};

inline HttpAnswer http_get_from(const std::string& port, const std::string& path,
                                const std::string& source) {
    struct Reader {
        static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
        static size_t header(char* data, size_t size, size_t count, void* answer) {
            const std::string_view line(data, size * count);
            // Must stay lower case: only the received character is folded before the comparison.
            constexpr std::string_view name = "retry-after:";
            if (line.size() > name.size() &&
                std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                    return a == std::tolower(static_cast<unsigned char>(b));
                })) {
                // "Retry-After: 30\r\n" leaves " 30\r\n" here and ends as "30"; a header without a
                // value ends empty.
                std::string value(line.substr(name.size()));
                value.erase(0, value.find_first_not_of(' '));
                value.erase(value.find_last_not_of("\r\n ") + 1);
                static_cast<HttpAnswer*>(answer)->retry_after = value;
            }
            return size * count;
        }
    };
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
    // The "host!" prefix makes libcurl take the text as an address or host name, not an interface
    // name.
    const std::string interface = "host!" + source;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.c_str());
    // Overrides proxy environment variables; through a proxy, the server would not see `source`.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Reader::discard);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Reader::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    // A timeout during the body leaves status 0, though retry_after may already be filled.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_easy_cleanup(curl);
    return answer;
}
