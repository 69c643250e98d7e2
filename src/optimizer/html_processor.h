#pragma once

#include "core/error.h"
#include "core/site_walk.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace html_processor {

// --- Pages of a folder -------------------------------------------------------------------

// True for extension exactly "html" or "htm".
bool is_page(const std::filesystem::path& path);

// The pages below `folder`, every "index.html" first, walk order otherwise.
Result<std::vector<std::filesystem::path>>
collect_html_files(const std::filesystem::path& folder, const site_walk::WalkOptions& options = {});
VoidResult collect_html_recursive(const std::filesystem::path& folder,
                                  std::vector<std::filesystem::path>& pages,
                                  const site_walk::WalkOptions& options = {});
void index_first_order(std::vector<std::filesystem::path>& pages);

// --- Enhancement ---------------------------------------------------------------------------

// One per run. The first page enhanced in a run is the scoring page: it earns the page
// points and records one message per item in `seo_messages`.
struct HtmlProcessor {
    std::string site_url;
    std::vector<std::string> seo_messages;
    bool scoring_page_done = false;
    // Whether the output has a favicon.ico at its root for the favicon item to link to.
    bool site_has_favicon = false;
};

struct Enhancement {
    std::string text;
    std::uint64_t alts_added = 0;
    std::uint64_t points = 0;
};

// The text of the first <title>, or "Untitled Page".
std::string extract_title(std::string_view text);

// Adds alt attributes and the missing SEO items to one page. `title` is the title as the page
// writes it (extract_title); its character references are decoded before it goes into any
// value. `page_path` is the page's path relative to the site root ("blog/post.html"); it
// names the page's canonical address and the way to the site's favicon.
Enhancement enhance(HtmlProcessor& processor, std::string_view text, std::string_view title,
                    std::string_view page_path);

// --- Item helpers --------------------------------------------------------------------------

enum class ItemOutcome {
    present,      // the page has it already
    added,        // the markup was inserted
    not_inserted, // missing, but the page has no place for it (no </head>, no <body>…)
    declined,     // missing, and left out: it would state something untrue about the page
};

struct ItemEdit {
    std::string text;
    ItemOutcome outcome = ItemOutcome::present;
};

struct AltEdit {
    std::string text;
    std::uint64_t alts_added = 0;
};

AltEdit add_alt_attributes(std::string_view text);
ItemEdit add_meta_description(std::string_view text, std::string_view title);
ItemEdit add_meta_keywords(std::string_view text);
ItemEdit add_viewport(std::string_view text);
ItemEdit add_open_graph(std::string_view text, std::string_view title);
ItemEdit add_twitter_card(std::string_view text);
ItemEdit add_canonical(std::string_view text, std::string_view site_url,
                       std::string_view page_path);
ItemEdit add_json_ld(std::string_view text, std::string_view title, std::string_view site_url);
ItemEdit add_h1(std::string_view text, std::string_view title);
// lang="zh-CN" only on a page whose visible text is mainly Chinese.
ItemEdit add_lang(std::string_view text);
ItemEdit add_charset(std::string_view text);
// A link to the site's root favicon.ico as reached from the page's folder, only when the site
// has one.
ItemEdit add_favicon(std::string_view text, std::string_view page_path, bool site_has_favicon);
ItemEdit add_lazy_loading(std::string_view text);
ItemEdit add_x_ua_compatible(std::string_view text);
ItemEdit add_author_meta(std::string_view text);

// The canonical address of a page: the site address joined with the page's path (the root
// "index.html" gives the site's own address), or the page's file name without a site address.
std::string canonical_href(std::string_view site_url, std::string_view page_path);

// --- Text helpers --------------------------------------------------------------------------

std::string escape_attr(std::string_view text);
// A JSON string's content, also safe inside a <script> element ("<" as "\u003c").
std::string escape_json_string(std::string_view text);
// Puts "  {tag}\n" before the first "</head>"; `not_inserted` when the page has none.
ItemEdit insert_before_head_end(std::string_view text, std::string_view tag);

} // namespace html_processor
