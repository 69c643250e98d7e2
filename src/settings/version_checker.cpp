#include "settings/version_checker.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "settings/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>

namespace version_checker {
namespace {

// A version file is a few bytes; a larger reply is not one.
constexpr size_t max_body_size = 64 * 1024;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Result<CurlHandle> make_tls_client() {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (!info || (info->features & CURL_VERSION_SSL) == 0) {
        return fail(AppError::network("TLS 初始化失败: HTTP 客户端不支持 TLS"));
    }
    if (!http_client::ready()) {
        return fail(AppError::network("TLS 初始化失败: 无法初始化 HTTP 客户端"));
    }
    CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return fail(AppError::network("TLS 初始化失败: 无法创建 HTTP 请求"));
    }
    return handle;
}

} // namespace

bool is_version_text(std::string_view text) {
    if (text.empty() || text.size() > max_version_length) {
        return false;
    }
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

Result<std::optional<std::string>> check_for_update(const VersionChecker& checker,
                                                    std::chrono::milliseconds timeout) {
    const auto log = logger::get("corvane::modules::version_checker");
    if (checker.version_url.empty()) {
        log->info("未设置版本地址，跳过检查");
        return std::nullopt;
    }
    log->info("正在检查版本更新: {}", checker.version_url);

    auto client = make_tls_client();
    if (!client) {
        return fail(client.error());
    }
    CURL* curl = client->get();
    http_client::LimitedBody reply(max_body_size);
    char error_text[CURL_ERROR_SIZE] = {};
    // Certificates are checked against the system's trust store (libcurl's default), and
    // the proxy variables apply as they are. Redirects may not leave HTTPS.
    curl_easy_setopt(curl, CURLOPT_URL, checker.version_url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, ("Velmora/" + checker.current_version).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_client::collect_limited);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode outcome = curl_easy_perform(curl);
    if (reply.too_long) {
        log->info("读取版本响应失败: {}", "响应超过 64 KiB，不是版本文件");
        return fail(AppError::network("响应超过 64 KiB，不是版本文件"));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (outcome != CURLE_OK) {
        const std::string_view reason =
            error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome);
        // A success status received means the request went through and the body broke off.
        if (status >= 200 && status < 300 && outcome != CURLE_OPERATION_TIMEDOUT) {
            log->info("读取版本响应失败: {}", reason);
            return fail(AppError::network("读取响应失败，连接中断"));
        }
        log->info("版本检查请求失败: {}", reason);
        return fail(
            AppError::network(http_client::failure_text(outcome, 0, checker.version_url, timeout)));
    }
    if (status >= 400) {
        log->info("版本检查请求失败: 服务器返回 HTTP {}", status);
        return fail(
            AppError::network(http_client::failure_text(CURLE_OK, status, checker.version_url)));
    }
    const std::string published = text_checks::trimmed(reply.text);
    if (published.empty()) {
        log->info("远程版本为空");
        return fail(AppError::network("版本文件为空"));
    }
    // A portal or error page served with status 200 is not a version; never offer it.
    if (!is_version_text(published)) {
        log->info("远程版本格式无效（{} 字节），已忽略", published.size());
        return fail(AppError::network("版本文件格式无效"));
    }
    log->info("远程版本: {}", published);
    log->info("本地版本: {}, 远程版本: {}", checker.current_version, published);
    if (published == checker.current_version) {
        log->info("版本一致，无需更新");
        return std::nullopt;
    }
    return published;
}

} // namespace version_checker

void VersionChecker::open_download_page(const UrlOpener& open) const {
    const auto log = logger::get("corvane::modules::version_checker");
    log->info("打开下载页面: {}", download_url);
    if (auto opened = open(download_url); !opened) {
        log->error("无法打开浏览器: {}", opened.error().message());
    }
}
