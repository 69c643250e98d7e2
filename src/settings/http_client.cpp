#include "settings/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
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
        curl_free(value);
        return found;
    };
    const std::string port = part(CURLUPART_PORT);
    return part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
}

std::string failure_text(CURLcode outcome, long http_status, std::string_view url,
                         std::chrono::milliseconds time_limit) {
    const std::string address = address_of(url);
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
    default:
        return fmt::format("请求 {} 失败（错误码 {}）", address, static_cast<int>(outcome));
    }
}

} // namespace http_client
