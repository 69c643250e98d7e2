/*
 * Assembles a page from a template and named texts, then gives it a content security policy that
 * admits exactly its inline scripts. The policy is made last, since its hashes must cover the
 * script text as it stands in the finished document.
 */
#include "console/page_assets.h"

#include "core/base64.h"
#include "core/sha256.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

namespace webview {
namespace {

constexpr std::string_view csp_placeholder = "{{csp}}";

} // namespace

// Hashes the exact bytes between each pair of tags, white space included, because the browser
// compares the same bytes. Only a plain "<script>" is found; a tag with attributes gets no hash.
// Without scripts the source list is 'none'.
std::string content_security_policy(std::string_view document) {
    constexpr std::string_view open = "<script>";
    constexpr std::string_view close = "</script>";
    std::vector<std::string> sources;
    for (std::size_t at = document.find(open); at != std::string_view::npos;
         at = document.find(open, at)) {
        const std::size_t start = at + open.size();
        const std::size_t end = document.find(close, start);
        if (end == std::string_view::npos) {
            break;
        }
        std::string source = fmt::format(
            "'sha256-{}'", base64::encode(sha256_bytes(document.substr(start, end - start))));
        // Scripts with the same text share one hash, which is listed once.
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
            sources.push_back(std::move(source));
        }
        at = end + close.size();
    }
    // Our own pages only: no connections, frames, forms, plug-ins or base change; pictures
    // from anywhere on the web (page data shows site images).
    return fmt::format("default-src 'none'; script-src {}; style-src 'unsafe-inline'; "
                       "img-src data: http: https: velmora:; connect-src 'none'; "
                       "frame-src 'none'; child-src 'none'; worker-src 'none'; "
                       "object-src 'none'; form-action 'none'; base-uri 'none'",
                       sources.empty() ? std::string("'none'")
                                       : fmt::format("{}", fmt::join(sources, " ")));
}

// Makes a single pass over the template, so placeholders inside an inserted text are not replaced.
std::string build_page_html(std::string_view page_template, std::span<const PageAsset> assets) {
    std::string document;
    std::size_t size = page_template.size();
    for (const PageAsset& asset : assets) {
        size += asset.text.size();
    }
    document.reserve(size);
    std::size_t csp_at = std::string::npos;
    std::size_t done = 0;
    while (done < page_template.size()) {
        const std::size_t open = page_template.find("{{", done);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = page_template.find("}}", open + 2);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = page_template.substr(open + 2, close - open - 2);
        document.append(page_template.substr(done, open - done));
        if ("{{" + std::string(name) + "}}" == csp_placeholder) {
            // Only the position is noted; it stays valid because the text after it is appended.
            csp_at = document.size();
        } else if (const auto asset = std::ranges::find(assets, name, &PageAsset::name);
                   asset != assets.end()) {
            document.append(asset->text);
        } else {
            // An unknown name is copied through with its braces.
            document.append(page_template.substr(open, close + 2 - open));
        }
        done = close + 2;
    }
    // Copies the rest after the last placeholder, including a "{{" that is never closed.
    document.append(page_template.substr(std::min(done, page_template.size())));
    if (csp_at != std::string::npos) {
        // The placeholder must stand outside the scripts, as text inserted into one would change
        // its hash.
        document.insert(csp_at, content_security_policy(document));
    }
    return document;
}

std::string build_seo_page_html() {
    return build_page_html(SEO_PAGE_TEMPLATE, SEO_PAGE_ASSETS);
}

std::string build_ops_page_html() {
    return build_page_html(OPS_PAGE_TEMPLATE, OPS_PAGE_ASSETS);
}

} // namespace webview
