#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The standalone article page that the article-sync browser extension reads from the local
// article server: the title in the h1 of the article element, the body inside the element of
// class "article-body".
namespace webview {

// The page with "{title}" (three times) and "{body}" (once) where the escaped title and the
// body HTML go; lines joined by a line feed, none after the last.
extern const std::string_view ARTICLE_PAGE_TEMPLATE;

// "HTTP/1.1 200 OK" with the page's type, its length in bytes and "Connection: close".
extern const std::string_view ARTICLE_HTTP_RESPONSE;

// "&", "<", ">", the double quote and the apostrophe as entities, "&" first.
std::string escape_html(std::string_view text);

// The lines of `text` split at each line feed (a carriage return before it stays), each
// escaped; nothing is trimmed.
std::vector<std::string> next_escaped_line(std::string_view text);

// The article body as HTML: the inner part of a whole HTML document, an HTML fragment passed
// through the allow-list sanitiser, or plain text as paragraphs ("# " and "## " paragraphs
// as h2 and h3). `content` must be UTF-8.
std::string article_body_html(std::string_view content);

// The whole page for a title (escaped here) and body HTML.
std::string article_page(std::string_view title, std::string_view body_html);

// The HTTP answer carrying `page`.
std::string article_http_response(std::string_view page);
// Its head alone, for a page of that many bytes.
std::string article_http_head(std::size_t page_bytes);

} // namespace webview
