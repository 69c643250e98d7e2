/*
 * Builds a standalone HTML article page from a title and loose content, and the HTTP answer that
 * carries it. Content is cut down to its inner markup, then goes one of two ways: text with
 * certain block tags to the sanitiser, the rest through escaping into paragraphs. The page builder
 * inserts body HTML unescaped, so it must be given the output of article_body_html, not raw
 * content; the title it escapes itself.
 */
#include "console/article_page.h"

#include "analysis/html_sanitizer.h"
#include "analysis/unicode_text.h"

#include <fmt/format.h>

namespace webview {

// Braces in the CSS stay single because article_page looks for the two placeholders itself;
// fmt::format would take each brace as part of a field.
const std::string_view ARTICLE_PAGE_TEMPLATE =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0\">\n"
    "<title>{title}</title>\n"
    "<meta property=\"og:title\" content=\"{title}\">\n"
    "<meta property=\"og:type\" content=\"article\">\n"
    "<style>\n"
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,'Microsoft YaHei',"
    "sans-serif;max-width:800px;margin:40px auto;padding:0 20px;line-height:1.8;color:#333;"
    "word-break:break-word}\n"
    "h1{font-size:24px;border-bottom:2px solid #1a73e8;padding-bottom:12px;margin-bottom:24px;"
    "color:#1a1a1a}\n"
    "h2{font-size:20px;margin-top:28px;margin-bottom:12px;color:#333}\n"
    "h3{font-size:17px;margin-top:24px;margin-bottom:10px;color:#444}\n"
    "p{margin:0 0 14px 0;text-indent:0}\n"
    "img{max-width:100%;height:auto;border-radius:4px;margin:8px 0}\n"
    "pre{background:#f5f5f5;padding:16px;border-radius:6px;overflow-x:auto;font-size:14px;"
    "line-height:1.5}\n"
    "code{background:#f0f0f0;padding:2px 6px;border-radius:3px;font-size:0.9em}\n"
    "blockquote{border-left:4px solid #1a73e8;margin:12px 0;padding:8px 16px;"
    "background:#f8f9ff;color:#555}\n"
    "ul,ol{padding-left:24px;margin:0 0 14px 0}\n"
    "li{margin-bottom:6px}\n"
    "a{color:#1a73e8;text-decoration:none}\n"
    "a:hover{text-decoration:underline}\n"
    "table{border-collapse:collapse;width:100%;margin:12px 0}\n"
    "th,td{border:1px solid #ddd;padding:8px 12px;text-align:left}\n"
    "th{background:#f5f5f5;font-weight:600}\n"
    "strong,b{font-weight:600}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<article>\n"
    "<h1>{title}</h1>\n"
    "<div class=\"article-body\">\n"
    "{body}\n"
    "</div>\n"
    "</article>\n"
    "</body>\n"
    "</html>";

const std::string_view ARTICLE_HTTP_RESPONSE =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
    "Connection: close\r\n\r\n{}";

namespace {

// Removes every occurrence of `part` (exact case).
void remove_all(std::string& text, std::string_view part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

std::string trimmed(std::string_view text) {
    return std::string(unicode_text::trim(text));
}

// The document markers taken away: doctype, everything outside the body, head, html tags.
std::string inner_markup(std::string_view content) {
    using unicode_text::find_ignoring_case;
    std::string text = trimmed(content);

    if (const std::size_t doctype = find_ignoring_case(text, "<!doctype");
        doctype != std::string::npos) {
        if (const std::size_t end = text.find('>', doctype); end != std::string::npos) {
            text.erase(doctype, end + 1 - doctype);
        }
    }

    // Looking for ">" skips the attributes of the body tag. In "<body>hi</body>" the inner part
    // starts at 6 and the close is at 8, so 2 characters stay. Without a complete pair the text is
    // kept whole.
    if (const std::size_t body = find_ignoring_case(text, "<body"); body != std::string::npos) {
        if (const std::size_t open_end = text.find('>', body); open_end != std::string::npos) {
            const std::size_t inner = open_end + 1;
            if (const std::size_t close = find_ignoring_case(text, "</body>", inner);
                close != std::string::npos) {
                // trimmed returns a new string, so the view into text is done with before text is
                // overwritten.
                text = trimmed(std::string_view(text).substr(inner, close - inner));
            }
        }
    }

    // Matters when no complete body was found, as the cut above otherwise drops a head before it.
    // "<header" matches the opening test too, but stays unless a "</head>" follows.
    if (const std::size_t head = find_ignoring_case(text, "<head"); head != std::string::npos) {
        if (const std::size_t close = find_ignoring_case(text, "</head>", head);
            close != std::string::npos) {
            text.erase(head, close + std::string_view("</head>").size() - head);
        }
    }

    remove_all(text, "</html>");
    remove_all(text, "<html>");
    return trimmed(text);
}

// Markers are prefixes in exact lower case, found anywhere: "<p" also matches "<pre" and "<p
// class". Text with only other tags, such as "<b>", counts as plain and is escaped.
bool looks_like_html(std::string_view text) {
    for (std::string_view marker : {"<p", "<h2", "<h3", "<div"}) {
        if (text.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string paragraph_piece(std::string_view paragraph) {
    const std::string text = trimmed(paragraph);
    if (text.empty()) {
        return {};
    }
    // Headings sit one level below their marker because the template's h1 holds the title. "### "
    // matches neither test and becomes a paragraph.
    if (text.starts_with("## ")) {
        return "<h3>" + escape_html(std::string_view(text).substr(3)) + "</h3>";
    }
    if (text.starts_with("# ")) {
        return "<h2>" + escape_html(std::string_view(text).substr(2)) + "</h2>";
    }
    std::string piece = "<p>";
    bool first = true;
    for (const std::string& line : next_escaped_line(text)) {
        if (!first) {
            piece += "<br>";
        }
        piece += line;
        first = false;
    }
    return piece + "</p>";
}

} // namespace

// Not to be applied twice: a second call would turn "&amp;" into "&amp;amp;". The double quote
// matters because the title also goes into an attribute.
std::string escape_html(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::vector<std::string> next_escaped_line(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // For the last line end is npos, and substr shortens the huge count to what is left. So ""
        // gives one empty line, and "a\n" gives "a" and "".
        lines.push_back(escape_html(text.substr(start, end - start)));
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

std::string article_body_html(std::string_view content) {
    const std::string text = inner_markup(content);
    if (looks_like_html(text)) {
        // AI-written markup reaches the user's own browser: only its allowed part goes.
        return html_sanitizer::clean(text);
    }
    // Views into text, which must stay unchanged until body is built.
    std::vector<std::string_view> paragraphs;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\n\n", start);
        paragraphs.push_back(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    // A single line skips the heading test: "# A" alone becomes a paragraph with its "#" kept, and
    // empty content an empty paragraph.
    if (paragraphs.size() == 1 && text.find('\n') == std::string::npos) {
        return "<p>" + escape_html(text) + "</p>";
    }
    std::string body;
    for (std::size_t index = 0; index < paragraphs.size(); ++index) {
        if (index > 0) {
            body += '\n';
        }
        body += paragraph_piece(paragraphs[index]);
    }
    return body;
}

std::string article_page(std::string_view title, std::string_view body_html) {
    const std::string escaped_title = escape_html(title);
    std::string page;
    page.reserve(ARTICLE_PAGE_TEMPLATE.size() + 3 * escaped_title.size() + body_html.size());
    // One pass over the template, so nothing inserted is ever read as a placeholder.
    std::size_t at = 0;
    while (at < ARTICLE_PAGE_TEMPLATE.size()) {
        const std::size_t mark = ARTICLE_PAGE_TEMPLATE.find('{', at);
        const std::string_view rest =
            ARTICLE_PAGE_TEMPLATE.substr(mark == std::string_view::npos ? at : mark);
        if (mark == std::string_view::npos) {
            page += rest;
            break;
        }
        page += ARTICLE_PAGE_TEMPLATE.substr(at, mark - at);
        if (rest.starts_with("{title}")) {
            page += escaped_title;
            at = mark + 7;
        } else if (rest.starts_with("{body}")) {
            page += body_html;
            at = mark + 6;
        } else {
            // A CSS brace: copy it alone and go on right behind it.
            page += '{';
            at = mark + 1;
        }
    }
    return page;
}

std::string article_http_response(std::string_view page) {
    // Content-Length counts bytes, which size() gives: one Chinese character in UTF-8 usually
    // takes 3. fmt::runtime is needed as the format is not a compile-time constant.
    return fmt::format(fmt::runtime(ARTICLE_HTTP_RESPONSE), page.size(), page);
}

// The empty body leaves the text ending at the blank line. The server sends the shared page behind
// it without copying it in, so page_bytes must be that page's exact size.
std::string article_http_head(std::size_t page_bytes) {
    return fmt::format(fmt::runtime(ARTICLE_HTTP_RESPONSE), page_bytes, "");
}

} // namespace webview
