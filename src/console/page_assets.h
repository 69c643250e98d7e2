#pragma once

#include <span>
#include <string>
#include <string_view>

namespace webview {

// One built-in text file of a page.
struct PageAsset {
    std::string_view name;
    std::string_view text;
};

// The pages' files in template order and their templates, built into the program from
// web/seo and web/ops (the build refuses a file that holds "</script" or "</style").
extern const std::span<const PageAsset> SEO_PAGE_ASSETS;
extern const std::span<const PageAsset> OPS_PAGE_ASSETS;
extern const std::string_view SEO_PAGE_TEMPLATE;
extern const std::string_view OPS_PAGE_TEMPLATE;

// Fills a template: each "{{name}}" of the template itself becomes that asset's text (text
// inside an asset is never searched), and "{{csp}}" the page's content security policy,
// which lets in exactly the inline scripts of the assembled document, by their SHA-256.
std::string build_page_html(std::string_view page_template, std::span<const PageAsset> assets);

std::string build_seo_page_html();
std::string build_ops_page_html();

// The policy of a document whose inline scripts hash to these sources ('sha256-…').
std::string content_security_policy(std::string_view document);

} // namespace webview
