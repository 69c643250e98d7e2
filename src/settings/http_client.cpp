/*
 * Sends one blocking HTTP request through libcurl and returns either the response or a Failure
 * with a stage and a Chinese text for the user. send() builds the header list, applies the message
 * and transport options, runs the transfer and hands the raw outcome to response_of, which decides
 * between success and the kinds of failure. During the transfer collect_body gathers the body in a
 * Reply and stops it at the size limit. The post and get helpers wrap send() and keep only the
 * body. Log lines and most failure texts name the server through address_of instead of the full
 * URL.
 */
#include "settings/http_client.h"

#include "core/logger.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace http_client {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return logger::get("corvane::modules::http_client");
}

// Initialises libcurl once per process, before the first handle.
bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    // Threads that arrive together wait for the one initialisation. Its result is kept, so a
    // failed start is not tried again and later requests fail too.
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Filled by collect_body while the transfer runs. `too_large` lets response_of tell the size limit
// from other write errors, since libcurl reports both with the same code.
struct Reply {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto& reply = *static_cast<Reply*>(target);
    const size_t bytes = size * count;
    // Checked before appending, so the body does not grow past the limit. With a limit of 10 and 8
    // bytes held, a chunk of 2 fits and a chunk of 3 is dropped whole.
    if (reply.body.size() + bytes > reply.max_body) {
        reply.too_large = true;
        return 0; // ends the transfer with a write error
    }
    reply.body.append(data, bytes);
    return bytes;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// For failures with neither an oversized body nor an HTTP error status; response_of fills in the
// last two values itself for those.
std::unexpected<Failure> failure(Failure::Stage stage, std::string text) {
    return std::unexpected(Failure{stage, std::move(text), false, 0});
}

// The request's own header lines, then an empty "Expect:" so that no "100-continue" pause
// comes before larger bodies.
std::expected<HeaderList, Failure> header_list_of(const Headers& headers) {
    HeaderList header_list(nullptr, curl_slist_free_all);
    // A failed append leaves the list as it was, still owned here.
    const auto append = [&header_list](const std::string& line) {
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended) {
            // An append to a non-empty list returns the same head pointer. Without the release,
            // reset() would free the list it is about to own.
            header_list.release();
            header_list.reset(extended);
        }
        return extended != nullptr;
    };
    for (const auto& [name, value] : headers) {
        if (!append(name + ": " + value)) {
            return failure(Failure::Stage::setup, "无法创建 HTTP 请求头");
        }
    }
    if (!append("Expect:")) {
        return failure(Failure::Stage::setup, "无法创建 HTTP 请求头");
    }
    return header_list;
}

// Where the request goes, what it sends and with which headers.
void set_message(CURL* curl, const Request& request, curl_slist* header_list) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy this body, nor the header list set below, so both must outlive the
        // transfer; send() keeps them until it is over. The explicit size lets the body contain
        // zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // Without this option libcurl sends no User-Agent header.
    if (!request.user_agent.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    }
}

// How the request travels: the protocols and redirects it may take, the proxy, the
// certificate checks and the time limits.
void set_transport(CURL* curl, const Request& request) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.follow_https_redirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        // The first address may be plain http, but a redirect may lead to https only. A redirect
        // to http ends with CURLE_UNSUPPORTED_PROTOCOL, an eleventh one with
        // CURLE_TOO_MANY_REDIRECTS.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    } else {
        // A 3xx answer then ends the transfer normally and reaches the caller of send() as a
        // Response.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (request.route == Route::direct) {
        // Either setting overrides the proxy variables of the environment, which libcurl otherwise
        // follows.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    // Certificates are checked against the system's trust store.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host. The check above covers only the
    // chain, which a valid certificate of another site would pass too.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const Limits& limits = request.limits;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // Covers the whole transfer, connecting included. A total of 0 means no limit to libcurl, a
    // connect limit of 0 its built-in default.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// The response, or what went wrong, from the client's outcome, the status received and the
// client's own error text (empty when it has none).
std::expected<Response, Failure> response_of(const Request& request, CURLcode outcome, long status,
                                             Reply reply, const char* error_text) {
    const std::string& url = request.url;
    const Limits& limits = request.limits;
    // Must come before the outcome check: stopping the transfer also makes the outcome an error,
    // and with status 200 it would be reported as a broken connection.
    if (reply.too_large) {
        log()->warn("[HTTP] {} 的响应超过 {} 字节", address_of(url), limits.max_body);
        return std::unexpected(Failure{Failure::Stage::read,
                                       fmt::format("响应超过 {} 字节", limits.max_body), true, 0});
    }
    // The user reads what went wrong in Chinese, with the address; the client's own words go
    // to the log.
    if (outcome != CURLE_OK) {
        const std::string_view reason =
            error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome);
        log()->warn("[HTTP] 请求 {} 失败: {}", address_of(url), reason);
        // A success status received means the request went through and the body broke off.
        const bool body_broke_off =
            status >= 200 && status < 300 && outcome != CURLE_OPERATION_TIMEDOUT;
        // The text for a receive error is used whatever the code was. A 200 whose body ends early
        // is thus a read failure, while a timeout stays a request failure even after a 200.
        if (body_broke_off) {
            return failure(Failure::Stage::read, failure_text(CURLE_RECV_ERROR, 0, url));
        }
        // The limit is named only when no separate connect limit was set, as otherwise either of
        // the two may have run out. With connect 0 and total 5000 the text says 5000 milliseconds.
        const auto time_limit =
            limits.connect.count() == 0 ? limits.total : std::chrono::milliseconds{};
        return failure(Failure::Stage::request, failure_text(outcome, 0, url, time_limit));
    }
    // libcurl counts an HTTP error status as a successful transfer, so it is caught here. The body
    // of such an answer is dropped.
    if (status >= 400) {
        log()->warn("[HTTP] {} 返回 HTTP {}", address_of(url), status);
        return std::unexpected(
            Failure{Failure::Stage::request, failure_text(outcome, status, url), false, status});
    }
    return Response{status, std::move(reply.body)};
}

} // namespace

std::expected<Response, Failure> send(const Request& request) {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    // Asks the libcurl loaded at run time. Without TLS support even a plain http request is
    // refused.
    if (!info || (info->features & CURL_VERSION_SSL) == 0) {
        return failure(Failure::Stage::setup, "HTTP 客户端不支持 TLS");
    }
    if (!curl_ready()) {
        return failure(Failure::Stage::setup, "无法初始化 HTTP 客户端");
    }
    CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return failure(Failure::Stage::setup, "无法创建 HTTP 请求");
    }
    auto header_list = header_list_of(request.headers);
    if (!header_list) {
        return std::unexpected(std::move(header_list.error()));
    }

    CURL* curl = handle.get();
    Reply reply{.body = {}, .max_body = request.limits.max_body, .too_large = false};
    // Zeroed so that an empty text means libcurl wrote none, in which case response_of falls back
    // to curl_easy_strerror.
    char error_text[CURL_ERROR_SIZE] = {};
    set_message(curl, request, header_list->get());
    set_transport(curl, request);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode outcome = curl_easy_perform(curl);
    // Stays 0 when no response arrived, for instance after a refused connection. After redirects
    // it is the status of the last response.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return response_of(request, outcome, status, std::move(reply), error_text);
}

std::expected<std::string, Failure> post(const std::string& url, const std::string& body,
                                         const Headers& headers, const Limits& limits) {
    auto response = send({.url = url, .body = &body, .headers = headers, .limits = limits});
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    // The status is dropped here, so a caller who must tell 200 from 204 needs send().
    return std::move(response->body);
}

std::expected<std::string, Failure> get(const std::string& url, const Limits& limits) {
    auto response = send({.url = url, .limits = limits});
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    return std::move(response->body);
}

// Reduces a URL to scheme, host and port, leaving out user name, password, path and query. A text
// that does not parse, such as one without a scheme, comes back unchanged.
std::string address_of(std::string_view url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    const std::string text(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return text;
    }
    const auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string found;
        if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value != nullptr) {
            found = value;
        }
        // libcurl allocates the text, so it is copied first and then released; freeing null does
        // nothing.
        curl_free(value);
        return found;
    };
    // Empty unless the URL itself gives a port; the scheme's default port is not filled in.
    const std::string port = part(CURLUPART_PORT);
    return part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
}

std::string failure_text(CURLcode outcome, long http_status, std::string_view url,
                         std::chrono::milliseconds time_limit) {
    const std::string address = address_of(url);
    // CURLE_OK means that the server answered and `http_status` tells what went wrong. With any
    // other outcome the status is ignored. A status outside the cases below, such as 400, is shown
    // without a hint.
    if (outcome == CURLE_OK) {
        std::string hint;
        if (http_status == 401 || http_status == 403) {
            hint = "，没有访问权限，请检查 Token";
        } else if (http_status == 404) {
            hint = "，该地址不存在，请检查地址";
        } else if (http_status == 429) {
            hint = "，请求过于频繁，请稍后重试";
        } else if (http_status >= 500) {
            hint = "，服务器出错，请稍后重试";
        }
        return fmt::format("{} 返回 HTTP {}{}", address, http_status, hint);
    }
    switch (outcome) {
    case CURLE_OPERATION_TIMEDOUT:
        return time_limit.count() > 0
                   ? fmt::format("请求 {} 超时（{} 毫秒内没有应答）", address, time_limit.count())
                   : fmt::format("请求 {} 超时，请检查网络后重试", address);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return fmt::format("无法解析 {} 的主机名，请检查地址和网络", address);
    case CURLE_COULDNT_CONNECT:
        return fmt::format("无法连接 {}（连接被拒绝或无法到达），请确认服务已启动、地址和端口无误",
                           address);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return fmt::format(
            "与 {} 的安全连接（TLS）失败，请确认它是 https 服务、证书有效、系统时间正确", address);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
        return fmt::format("{} 的重定向不被接受", address);
    case CURLE_URL_MALFORMAT:
        return fmt::format("地址无效: {}", url);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return fmt::format("与 {} 的连接中断，请稍后重试", address);
    // The number lets a user's report be matched to the libcurl error, whose own wording goes to
    // the log only.
    default:
        return fmt::format("请求 {} 失败（错误码 {}）", address, static_cast<int>(outcome));
    }
}

} // namespace http_client
