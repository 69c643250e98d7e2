/*
 * Follows article content on its way to a served page: escaping, the body built from plain text, a
 * whole document or a piece of markup, the template around it and the HTTP response.
 * article_body_html() decides by the content which of these it was given. article_page() escapes
 * the title but inserts the body exactly as passed, so escaping and cleaning the body have to be
 * done before it is called.
 */
#include "console/article_page.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using webview::article_body_html;

TEST(ArticlePage, EscapesTheFiveCharactersAmpersandFirst) {
    // The order matters: an ampersand replaced after the others would turn the &lt; just made from
    // < into &amp;lt;.
    EXPECT_EQ(webview::escape_html("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    // Text that already looks escaped is escaped again, so the reader sees it as it was typed.
    EXPECT_EQ(webview::escape_html("&lt;"), "&amp;lt;");
    EXPECT_EQ(webview::escape_html("标题 \r\n"), "标题 \r\n");
    // Lines end at "\n" alone, so a "\r" stays with its line, and a newline at the very end still
    // opens one more, empty line: three newlines give four lines.
    EXPECT_EQ(webview::next_escaped_line("a<\r\n b\n\n"),
              (std::vector<std::string>{"a&lt;\r", " b", "", ""}));
}

// A blank line separates paragraphs and a single newline becomes <br>. "# " and "## " give h2 and
// h3 where a blank line splits the text, but a lone "## " line stays a paragraph, as does "###".
// White space, the ideographic space included, is trimmed at the ends of a paragraph and kept at
// the start of its inner lines. A list tag does not make the content count as markup, so it is
// escaped.
TEST(ArticlePage, TurnsPlainTextIntoParagraphsAndHeadings) {
    const std::pair<std::string, std::string> cases[] = {
        {"一行文字 & <b>", "<p>一行文字 &amp; &lt;b&gt;</p>"},
        {"第一行\n第二行", "<p>第一行<br>第二行</p>"},
        {"# 标题 & 副题\n\n正文", "<h2>标题 &amp; 副题</h2>\n<p>正文</p>"},
        {"## 小节\n\n### 不是标题\n\n####", "<h3>小节</h3>\n<p>### 不是标题</p>\n<p>####</p>"},
        {"## 只有一行", "<p>## 只有一行</p>"},
        {"<ul><li>项</li></ul>", "<p>&lt;ul&gt;&lt;li&gt;项&lt;/li&gt;&lt;/ul&gt;</p>"},
        {"", "<p></p>"},
        {" \u3000\n\t", "<p></p>"},
        // A blank paragraph stays an empty line; "\r\n\r\n" separates nothing.
        {"甲\n\n\n\n乙", "<p>甲</p>\n\n<p>乙</p>"},
        {"甲\r\n\r\n乙", "<p>甲\r<br>\r<br>乙</p>"},
        {"  行首空白\n  第二行  ", "<p>行首空白<br>  第二行</p>"},
    };
    for (const auto& [content, body] : cases) {
        EXPECT_EQ(article_body_html(content), body) << content;
    }
}

// The body tag is found despite its attributes and in capitals, and white space around its content
// is trimmed. A fragment such as <pre> passes through unchanged.
TEST(ArticlePage, TakesTheBodyOfAWholeDocument) {
    const std::pair<std::string, std::string> cases[] = {
        {"<!DOCTYPE html>\n<html lang=\"zh\"><head><title>旧</title></head>"
         "<body class=\"x\" id=\"y\">\n <p>一</p><p>二</p>\n</body></html>",
         "<p>一</p><p>二</p>"},
        // "<head" also finds "<header": everything up to "</head>" goes.
        {"<html><header>页眉</header><head></head><div>正文</div></html>", "<div>正文</div>"},
        // Without "</body>" the body tag stays in the text.
        {"<BODY><p>开</p>", "<p>开</p>"},
        {"<pre>代码</pre>", "<pre>代码</pre>"},
    };
    for (const auto& [content, body] : cases) {
        EXPECT_EQ(article_body_html(content), body) << content;
    }
}

TEST(ArticlePage, ServesWrittenMarkupWithoutAnythingThatRuns) {
    // A script goes together with its content, while an event handler or a javascript: address
    // costs an element only that attribute: the link text stays inside a bare <a>. A link that
    // keeps its address also gains a rel attribute.
    const std::string body = article_body_html(
        "<h2>标题</h2><p onclick=\"steal()\">正文<script>steal()</script></p>"
        "<img src=\"https://site.test/a.png\" onerror=\"steal()\" alt=\"图\">"
        "<a href=\"javascript:steal()\">链接</a><a href=\"https://site.test/\">站点</a>");
    EXPECT_EQ(body,
              "<h2>标题</h2><p>正文</p><img src=\"https://site.test/a.png\" alt=\"图\">"
              "<a>链接</a><a href=\"https://site.test/\" rel=\"noopener noreferrer\">站点</a>");
}

TEST(ArticlePage, FillsTheTemplateByteForByte) {
    const std::vector<std::string> lines = {
        "<!DOCTYPE html>",
        "<html lang=\"zh-CN\">",
        "<head>",
        "<meta charset=\"UTF-8\">",
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0\">",
        "<title>A &lt;&amp;&gt; &quot;B&quot; {body}</title>",
        "<meta property=\"og:title\" content=\"A &lt;&amp;&gt; &quot;B&quot; {body}\">",
        "<meta property=\"og:type\" content=\"article\">",
        "<style>",
        "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,'Microsoft YaHei',"
        "sans-serif;max-width:800px;margin:40px auto;padding:0 20px;line-height:1.8;color:#333;"
        "word-break:break-word}",
        "h1{font-size:24px;border-bottom:2px solid #1a73e8;padding-bottom:12px;"
        "margin-bottom:24px;color:#1a1a1a}",
        "h2{font-size:20px;margin-top:28px;margin-bottom:12px;color:#333}",
        "h3{font-size:17px;margin-top:24px;margin-bottom:10px;color:#444}",
        "p{margin:0 0 14px 0;text-indent:0}",
        "img{max-width:100%;height:auto;border-radius:4px;margin:8px 0}",
        "pre{background:#f5f5f5;padding:16px;border-radius:6px;overflow-x:auto;font-size:14px;"
        "line-height:1.5}",
        "code{background:#f0f0f0;padding:2px 6px;border-radius:3px;font-size:0.9em}",
        "blockquote{border-left:4px solid #1a73e8;margin:12px 0;padding:8px 16px;"
        "background:#f8f9ff;color:#555}",
        "ul,ol{padding-left:24px;margin:0 0 14px 0}",
        "li{margin-bottom:6px}",
        "a{color:#1a73e8;text-decoration:none}",
        "a:hover{text-decoration:underline}",
        "table{border-collapse:collapse;width:100%;margin:12px 0}",
        "th,td{border:1px solid #ddd;padding:8px 12px;text-align:left}",
        "th{background:#f5f5f5;font-weight:600}",
        "strong,b{font-weight:600}",
        "</style>",
        "</head>",
        "<body>",
        "<article>",
        "<h1>A &lt;&amp;&gt; &quot;B&quot; {body}</h1>",
        "<div class=\"article-body\">",
        "<p>一</p>\n<p>{title}</p>",
        "</div>",
        "</article>",
        "</body>",
        "</html>",
    };
    // Guards the table itself: adjacent string literals join silently, so a lost comma would merge
    // two lines and lower the count.
    ASSERT_EQ(lines.size(), 37u);
    std::string expected;
    for (const auto& line : lines) {
        // The newline goes between lines only, so the page must not end in one.
        expected += (expected.empty() ? "" : "\n") + line;
    }
    // The title contains {body} and the body contains {title}. Both must come out as written,
    // which fails if the template is filled by replacing placeholders in text that was already
    // inserted.
    EXPECT_EQ(webview::article_page("A <&> \"B\" {body}", "<p>一</p>\n<p>{title}</p>"), expected);
}

TEST(ArticlePage, ResponseCountsTheLengthInBytes) {
    // Each of the two characters takes three bytes in UTF-8, hence 6. With a length of 2 a client
    // would stop reading inside the first character.
    EXPECT_EQ(webview::article_http_response("中文"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\n"
              "Connection: close\r\n\r\n中文");
}

} // namespace
