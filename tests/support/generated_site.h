#pragma once

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

// A static site of `pages` pages of about 17 KB each (title, description, heading, an image
// without size, 80 linked paragraphs of English and Chinese text) in `folder`: long enough
// that reading it takes a noticeable time. Each page gives the analysis 50 keyword rows.
inline void write_generated_site(const std::filesystem::path& folder, int pages) {
    std::filesystem::create_directories(folder);
    std::string body;
    for (int paragraph = 0; paragraph < 80; ++paragraph) {
        body += fmt::format("<p>Paragraph {} on image compression, page structure and links "
                            "that make a static site faster. 静态网站的图片压缩与页面结构优化"
                            "让搜索引擎更快读懂内容。<a href=\"/page-{}.html\">more</a></p>\n",
                            paragraph, paragraph);
    }
    for (int page = 0; page < pages; ++page) {
        std::ofstream(folder / fmt::format("page-{}.html", page))
            << "<html><head><title>Page " << page << " of the static site guide</title>"
            << "<meta name=\"description\" content=\"About this page\"></head><body><h1>Title "
            << page << "</h1><img src=\"large.png\">" << body << "</body></html>";
    }
}
