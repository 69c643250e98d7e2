/*
 * Performs single blocking HTTP requests with libcurl and returns either the whole body or a
 * Failure that names the stage. post and get both go through exchange, which sets up a fresh
 * handle, lets collect_body gather the reply into a local Reply, and then sorts the outcome. That
 * sorting depends on its order: the size limit first, then libcurl's own errors, then the HTTP
 * status. Calls share only libcurl's global initialisation.
 */
#include "automation/http_client.h"

#include "core/logger.h"
#include "settings/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace http_client {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::http_client");
}

// The first call initialises libcurl and later ones reuse the result; threads arriving together
// wait for it. A failure is remembered as well, so it is not retried while the program runs.
bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Filled by collect_body during the transfer and owned by exchange. `too_large` lets exchange tell
// its own limit from other write errors.
struct Reply {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto& reply = *static_cast<Reply*>(target);
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit, though it may reach it
    // exactly. With a limit of 10 and 6 bytes held, a chunk of 4 is kept (10 > 10 is false) and a
    // chunk of 5 is refused.
    if (reply.body.size() + bytes > reply.max_body) {
        reply.too_large = true;
        return 0; // ends the transfer with a write error
    }
    reply.body.append(data, bytes);
    return bytes;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One exchange: a POST of `body` when there is one, else a GET.
std::expected<std::string, Failure> exchange(const std::string& url, const std::string* body,
                                             const Headers& headers, const Limits& limits) {
    const auto setup_failure = [](std::string text) {
        return std::unexpected(Failure{Failure::Stage::setup, std::move(text)});
    };
    // Asked for every request, so a libcurl without TLS fails plain http addresses here too.
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (!info || (info->features & CURL_VERSION_SSL) == 0) {
        return setup_failure("HTTP 客户端不支持 TLS");
    }
    if (!curl_ready()) {
        return setup_failure("无法初始化 HTTP 客户端");
    }
    CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return setup_failure("无法创建 HTTP 请求");
    }
    HeaderList header_list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : headers) {
        curl_slist* extended = curl_slist_append(header_list.get(), (name + ": " + value).c_str());
        if (!extended) {
            return setup_failure("无法创建 HTTP 请求头");
        }
        // Appending to a list that has entries returns the same head, so ownership is given up
        // before reset; reset alone would free the list it is about to hold. When the append
        // fails, the old list is still owned and is freed on return.
        header_list.release();
        header_list.reset(extended);
    }
    // No "Expect: 100-continue" pause before larger bodies.
    header_list.reset(curl_slist_append(header_list.release(), "Expect:"));

    CURL* curl = handle.get();
    Reply reply{.body = {}, .max_body = limits.max_body, .too_large = false};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so `body` must outlive the transfer. The explicit
        // size lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect therefore counts as the final reply: a 302 is below 400, and its body is returned
    // as a success.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // An empty string switches proxies off, the environment's included; leaving the option unset
    // would let those variables apply.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // Keeps libcurl from using signals for time-outs, which is not suitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode outcome = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Has to come before the outcome check, because stopping in collect_body also ends as a
    // libcurl error and would be reported as a broken-off body. An error page over the limit is
    // reported here too, whatever its status.
    if (reply.too_large) {
        return std::unexpected(
            Failure{Failure::Stage::read, fmt::format("响应超过 {} 字节", limits.max_body)});
    }
    // The user reads what went wrong in Chinese, with the address; the client's own words go
    // to the log.
    if (outcome != CURLE_OK) {
        // libcurl may leave the buffer empty, in which case the general text for the code is used.
        const std::string_view reason =
            error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome);
        log()->warn("[HTTP] 请求 {} 失败: {}", address_of(url), reason);
        // A status line below 400 received means the request went through and the body broke off.
        const bool body_broke_off =
            status > 0 && status < 400 && outcome != CURLE_OPERATION_TIMEDOUT;
        if (body_broke_off) {
            return std::unexpected(
                Failure{Failure::Stage::read, failure_text(CURLE_RECV_ERROR, 0, url)});
        }
        return std::unexpected(Failure{Failure::Stage::request, failure_text(outcome, 0, url)});
    }
    // libcurl counts a 404 or 500 as a completed transfer, so the status needs its own check. The
    // body of such a reply is dropped.
    if (status >= 400) {
        log()->warn("[HTTP] {} 返回 HTTP {}", address_of(url), status);
        return std::unexpected(
            Failure{Failure::Stage::request, failure_text(outcome, status, url)});
    }
    return std::move(reply.body);
}

} // namespace

std::expected<std::string, Failure> post(const std::string& url, const std::string& body,
                                         const Headers& headers, const Limits& limits) {
    // The pointer is set even for an empty string, so an empty body is still sent as a POST.
    return exchange(url, &body, headers, limits);
}

std::expected<std::string, Failure> get(const std::string& url, const Limits& limits) {
    return exchange(url, nullptr, {}, limits);
}

} // namespace http_client
