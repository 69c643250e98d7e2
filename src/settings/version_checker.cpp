/*
 * Fetches a small text file over HTTP and decides whether it names a version other than the
 * running one. The reply passes through fixed steps: transport failures become short error texts,
 * the body is trimmed, its form is checked, and only then is it compared with the current version.
 * The log often gets more detail than the returned error.
 */
#include "settings/version_checker.h"

#include "core/logger.h"
#include "core/text_checks.h"
#include "settings/http_client.h"

#include <fmt/format.h>

namespace version_checker {
namespace {

// A version file is a few bytes; a larger reply is not one.
constexpr size_t max_body_size = 64 * 1024;

} // namespace

// Checks form only, not order or meaning: "1.0.0" passes, while "1_0", a text with a space and one
// of 33 characters fail. Surrounding whitespace is refused too, so callers trim first.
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

    // Certificates are checked against the system's trust store, and the proxy variables apply
    // as they are. Redirects may not leave HTTPS.
    auto reply = http_client::send({
        .url = checker.version_url,
        .limits = {.connect = {}, .total = timeout, .max_body = max_body_size},
        .route = http_client::Route::proxy_variables,
        .follow_https_redirects = true,
        .user_agent = "Velmora/" + checker.current_version,
    });
    if (!reply) {
        const http_client::Failure& failure = reply.error();
        // Setup and read failures return from here with their own texts; request failures leave
        // the switch for the shared handling below, where a nonzero status means the server did
        // answer.
        switch (failure.stage) {
        case http_client::Failure::Stage::setup:
            return fail(AppError::network("TLS 初始化失败: " + failure.text));
        case http_client::Failure::Stage::read:
            if (failure.over_limit) {
                log->info("读取版本响应失败: {}", "响应超过 64 KiB，不是版本文件");
                return fail(AppError::network("响应超过 64 KiB，不是版本文件"));
            }
            log->info("读取版本响应失败: {}", failure.text);
            return fail(AppError::network("读取响应失败，连接中断"));
        case http_client::Failure::Stage::request:
            break;
        }
        if (failure.status != 0) {
            log->info("版本检查请求失败: 服务器返回 HTTP {}", failure.status);
        } else {
            log->info("版本检查请求失败: {}", failure.text);
        }
        return fail(AppError::network(failure.text));
    }
    // Trimming must precede the form check and the comparison: a line break after "1.0.1" would
    // fail the first and spoil the second.
    const std::string published = text_checks::trimmed(reply->body);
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
    // Versions are compared as text, not ranked: with 1.0.0 running, "1.0.1", "0.9.0" and "1.0"
    // are all returned as different.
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
    // The opener must hold a callable, since calling an empty std::function throws.
    if (auto opened = open(download_url); !opened) {
        log->error("无法打开浏览器: {}", opened.error().message());
    }
}
