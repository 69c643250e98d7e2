/*
 * Collects the pages of a site and takes a page through the alt step and fourteen SEO edits, with
 * the text helpers those edits share. enhance() passes the text returned by one edit to the next,
 * so a later item sees the markup inserted before it. The processor carries state from page to
 * page: the first call claims the scoring, and later calls still edit but record no messages or
 * points.
 */
#include "optimizer/html_processor.h"

#include "optimizer/html_text.h"
#include "optimizer/site_address.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <re2/re2.h>

namespace html_processor {

bool is_page(const std::filesystem::path& path) {
    const std::string extension = site_walk::extension_of(path);
    return extension == "html" || extension == "htm";
}

// Appends to `pages` without clearing it, and the callback reports success for other files too, so
// the walk goes on.
VoidResult collect_html_recursive(const std::filesystem::path& folder,
                                  std::vector<std::filesystem::path>& pages,
                                  const site_walk::WalkOptions& options) {
    return site_walk::walk_files(folder, options, [&](const std::filesystem::path& file) {
        if (is_page(file)) {
            pages.push_back(file);
        }
        return VoidResult{};
    });
}

// The partition is stable, so both groups keep their walk order: a.html, blog/index.html,
// index.html becomes blog/index.html, index.html, a.html. The order matters to a caller that
// enhances in sequence, as the first page enhanced is the one scored.
void index_first_order(std::vector<std::filesystem::path>& pages) {
    std::stable_partition(pages.begin(), pages.end(), [](const std::filesystem::path& page) {
        return page.filename() == "index.html";
    });
}

Result<std::vector<std::filesystem::path>>
collect_html_files(const std::filesystem::path& folder, const site_walk::WalkOptions& options) {
    std::vector<std::filesystem::path> pages;
    if (auto walked = collect_html_recursive(folder, pages, options); !walked) {
        return fail(walked.error());
    }
    index_first_order(pages);
    return pages;
}

std::string extract_title(std::string_view text) {
    // The title needs at least one character and no '<'. An empty <title></title> does not match,
    // so the search goes on to a later title element before the fallback applies. Spaces and
    // character references are kept as written.
    static const RE2 title_pattern(R"((?i)<title[^>]*>([^<]+)</title>)");
    re2::StringPiece title;
    if (RE2::PartialMatch(text, title_pattern, &title)) {
        return std::string(title.data(), title.size());
    }
    return "Untitled Page";
}

namespace {

// The points are earned whether the item was present or added.
struct SeoItem {
    std::string_view present_message;
    std::string_view added_message;
    std::uint64_t points;
    std::string_view declined_message = {}; // earns no points
};

// The position in this table is the item number that apply_item switches on, so the two must
// change together. The points add up to 80 and are repeated in the message texts. Only lang and
// favicon have a declined message, as only their edits return that outcome.
constexpr std::array<SeoItem, 14> seo_items{{
    {"✓ meta description 已存在 (+10)", "✓ 补充 meta description (+10)", 10},
    {"✓ meta keywords 已存在 (+5)", "✓ 补充 meta keywords (+5)", 5},
    {"✓ viewport 已存在 (+5)", "✓ 补充 viewport (+5)", 5},
    {"✓ Open Graph 已存在 (+10)", "✓ 补充 Open Graph (+10)", 10},
    {"✓ Twitter Card 已存在 (+5)", "✓ 补充 Twitter Card (+5)", 5},
    {"✓ Canonical URL 已存在 (+5)", "✓ 补充 Canonical URL (+5)", 5},
    {"✓ JSON-LD 已存在 (+15)", "✓ 补充 JSON-LD (+15)", 15},
    {"✓ H1 标签已存在 (+5)", "✓ 补充 H1 标签 (+5)", 5},
    {"✓ lang 属性已存在 (+4)", "✓ 补充 lang 属性 (+4)", 4, "• 页面不是中文，未补充 lang 属性"},
    {"✓ charset 已存在 (+4)", "✓ 补充 charset (+4)", 4},
    {"✓ favicon 已存在 (+3)", "✓ 补充 favicon 链接 (+3)", 3,
     "• 站点根目录没有 favicon.ico，未补充 favicon 链接"},
    {"✓ lazy loading 已存在 (+3)", "✓ 补充 lazy loading (+3)", 3},
    {"✓ X-UA-Compatible 已存在 (+3)", "✓ 补充 X-UA-Compatible (+3)", 3},
    {"✓ author meta 已存在 (+3)", "✓ 补充 author meta (+3)", 3},
}};

// Item 13 falls to the default. A new table entry needs its own case, or it would run the author
// edit a second time.
ItemEdit apply_item(size_t item, std::string_view text, std::string_view title,
                    const HtmlProcessor& processor, std::string_view page_path) {
    switch (item) {
    case 0:
        return add_meta_description(text, title);
    case 1:
        return add_meta_keywords(text);
    case 2:
        return add_viewport(text);
    case 3:
        return add_open_graph(text, title);
    case 4:
        return add_twitter_card(text);
    case 5:
        return add_canonical(text, processor.site_url, page_path);
    case 6:
        return add_json_ld(text, title, processor.site_url);
    case 7:
        return add_h1(text, title);
    case 8:
        return add_lang(text);
    case 9:
        return add_charset(text);
    case 10:
        return add_favicon(text, page_path, processor.site_has_favicon);
    case 11:
        return add_lazy_loading(text);
    case 12:
        return add_x_ua_compatible(text);
    default:
        return add_author_meta(text);
    }
}

} // namespace

Enhancement enhance(HtmlProcessor& processor, std::string_view text, std::string_view raw_title,
                    std::string_view page_path) {
    // Every item escapes the title for where it goes; "&amp;" must not come out "&amp;amp;".
    const std::string title = html_text::decode_entities(raw_title);
    // The flag is set before any edit, so the first page uses up the scoring even if it earns
    // nothing. Nothing here locks the processor, so concurrent calls must not share one.
    const bool scoring_page = !processor.scoring_page_done;
    processor.scoring_page_done = true;

    AltEdit alts = add_alt_attributes(text);
    Enhancement result{std::move(alts.text), alts.alts_added, 0};
    // The message shows 5 points per alt, so three alts read "+15". These are not in
    // result.points, which sums only the items below; alts_added carries the count.
    if (scoring_page && result.alts_added > 0) {
        processor.seo_messages.push_back(
            fmt::format("✓ 补充 alt: {} 个 (+{})", result.alts_added, 5 * result.alts_added));
    }
    for (size_t item = 0; item < seo_items.size(); ++item) {
        // The edit reads result.text through a view and returns its own string, so the old text
        // can be replaced once the call is over.
        ItemEdit edit = apply_item(item, result.text, title, processor, page_path);
        result.text = std::move(edit.text);
        // An item the page had no place for is neither reported as added nor scored.
        if (!scoring_page || edit.outcome == ItemOutcome::not_inserted) {
            continue;
        }
        const SeoItem& described = seo_items[item];
        if (edit.outcome == ItemOutcome::declined) {
            processor.seo_messages.emplace_back(described.declined_message);
            continue;
        }
        processor.seo_messages.emplace_back(edit.outcome == ItemOutcome::added
                                                ? described.added_message
                                                : described.present_message);
        result.points += described.points;
    }
    return result;
}

// Without a site address "blog/post.html" gives "post.html", which resolves from the page's own
// folder back to the page. A path without a slash is used whole.
std::string canonical_href(std::string_view site_url, std::string_view page_path) {
    if (site_url.empty()) {
        const size_t slash = page_path.rfind('/');
        return site_address::encode_path(
            slash == std::string_view::npos ? page_path : page_path.substr(slash + 1));
    }
    return site_address::page_address(site_address::base_address(site_url), page_path);
}

// Single quotes pass through, so the value must stand between double quotes. Text that is already
// escaped would be escaped again, which is why enhance() decodes the title first.
std::string escape_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escape_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        const auto c = static_cast<unsigned char>(raw);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '<':
            out += "\\u003c"; // "</script>" in a value must not end the element
            break;
        default:
            if (c < 0x20) {
                out += fmt::format("\\u{:04x}", c);
            } else {
                out += raw;
            }
        }
    }
    return out;
}

ItemEdit insert_before_head_end(std::string_view text, std::string_view tag) {
    const size_t head_end = text.find("</head>");
    if (head_end == std::string_view::npos) {
        return {std::string(text), ItemOutcome::not_inserted};
    }
    std::string out;
    // The 3 extra bytes are the two leading spaces and the newline. As the tag goes directly
    // before "</head>", tags from successive calls stand in the order of the calls.
    out.reserve(text.size() + tag.size() + 3);
    out.append(text.substr(0, head_end));
    out += "  ";
    out += tag;
    out += '\n';
    out.append(text.substr(head_end));
    return {std::move(out), ItemOutcome::added};
}

} // namespace html_processor
