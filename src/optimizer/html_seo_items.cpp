// The alt step and the fourteen SEO items of a page. Presence checks and insertion points
// are found in an ASCII-lower-cased copy, whose byte positions equal the page's own.
#include "optimizer/html_processor.h"

#include "core/text_checks.h"
#include "optimizer/page_language.h"
#include "optimizer/regex_edit.h"
#include "optimizer/site_address.h"
#include "optimizer/site_reference.h"

#include <filesystem>
#include <fmt/format.h>

namespace html_processor {
namespace {

using text_checks::ascii_lower;
using text_checks::contains;

// Gives back a full copy even without a change, because enhance() replaces its text with whatever
// an edit returns.
ItemEdit unchanged(std::string_view text, ItemOutcome outcome) {
    return {std::string(text), outcome};
}

// The marker must be lower case, as it is compared with the lower-cased copy. It is searched in
// the whole text, so a match outside the head also counts as present.
ItemEdit head_item(std::string_view text, std::string_view marker, std::string_view tag) {
    if (contains(ascii_lower(text), marker)) {
        return unchanged(text, ItemOutcome::present);
    }
    return insert_before_head_end(text, tag);
}

// `position` must not exceed the text's length, or substr throws.
ItemEdit insert_at(std::string_view text, size_t position, std::string_view insertion) {
    std::string out(text.substr(0, position));
    out += insertion;
    out.append(text.substr(position));
    return {std::move(out), ItemOutcome::added};
}

// Derives the alt text from the image's file name: src="/img/red-car_2.jpg" gives "red car 2". A
// tag without a quoted src, or with one such as "/img/" that has no file name, gives "image".
std::string alt_text_for(std::string_view attributes) {
    static const RE2 src_pattern(R"re((?i)src\s*=\s*["']([^"']+)["'])re");
    re2::StringPiece src;
    if (!RE2::PartialMatch(attributes, src_pattern, &src)) {
        return "image";
    }
    std::string stem = std::filesystem::path(std::string(src.data(), src.size())).stem().string();
    if (stem.empty()) {
        return "image";
    }
    for (char& c : stem) {
        if (c == '-' || c == '_') {
            c = ' ';
        }
    }
    return stem;
}

} // namespace

AltEdit add_alt_attributes(std::string_view text) {
    // The lazy group stops before the closing spaces and slash, so the rebuilt tag ends in a plain
    // ">": <img src="a-b.png" /> becomes <img src="a-b.png" alt="a b">.
    static const RE2 img_pattern(R"((?i)<img\b([^>]*?)\s*/?\s*>)");
    // Any alt attribute counts, quoted or not: a second one would be invalid markup.
    static const RE2 alt_pattern(R"((?i)\salt\s*=)");
    AltEdit edit;
    edit.text = regex_edit::replace_each(
        img_pattern, text, [&](regex_edit::Groups groups) -> std::optional<std::string> {
            const std::string_view attributes = groups[1];
            // The pattern wants whitespace before "alt", so a data-alt attribute does not count.
            if (RE2::PartialMatch(attributes, alt_pattern)) {
                return std::nullopt;
            }
            ++edit.alts_added;
            return fmt::format("<img{} alt=\"{}\">", attributes,
                               escape_attr(alt_text_for(attributes)));
        });
    return edit;
}

ItemEdit add_meta_description(std::string_view text, std::string_view title) {
    return head_item(text, "name=\"description\"",
                     fmt::format("<meta name=\"description\" content=\"{}\">", escape_attr(title)));
}

ItemEdit add_meta_keywords(std::string_view text) {
    return head_item(text, "name=\"keywords\"",
                     "<meta name=\"keywords\" content=\"static website, optimization\">");
}

ItemEdit add_viewport(std::string_view text) {
    return head_item(text, "name=\"viewport\"",
                     "<meta name=\"viewport\" content=\"width=device-width, "
                     "initial-scale=1.0\">");
}

// Title and description decide whether the item is present; a missing og:type alone does not
// trigger an edit. A page with only og:title gets the description, plus the type if that is
// missing too. Both values are the page title.
ItemEdit add_open_graph(std::string_view text, std::string_view title) {
    const std::string lower = ascii_lower(text);
    const bool has_title = contains(lower, "og:title");
    const bool has_description = contains(lower, "og:description");
    if (has_title && has_description) {
        return unchanged(text, ItemOutcome::present);
    }
    const std::string escaped = escape_attr(title);
    std::string tags;
    if (!has_title) {
        tags += fmt::format("<meta property=\"og:title\" content=\"{}\">\n  ", escaped);
    }
    if (!has_description) {
        tags += fmt::format("<meta property=\"og:description\" content=\"{}\">\n  ", escaped);
    }
    if (!contains(lower, "og:type")) {
        tags += "<meta property=\"og:type\" content=\"website\">\n  ";
    }
    const size_t head_end = text.find("</head>");
    if (head_end == std::string_view::npos) {
        return unchanged(text, ItemOutcome::not_inserted);
    }
    // The two spaces indent the first tag. Each tag ends with a newline and two spaces, which
    // indent the next tag or, after the last one, "</head>".
    return insert_at(text, head_end, "  " + tags);
}

ItemEdit add_twitter_card(std::string_view text) {
    return head_item(text, "twitter:card",
                     "<meta name=\"twitter:card\" content=\"summary_large_image\">");
}

ItemEdit add_canonical(std::string_view text, std::string_view site_url,
                       std::string_view page_path) {
    return head_item(text, "rel=\"canonical\"",
                     fmt::format("<link rel=\"canonical\" href=\"{}\">",
                                 escape_attr(canonical_href(site_url, page_path))));
}

ItemEdit add_json_ld(std::string_view text, std::string_view title, std::string_view site_url) {
    if (contains(text, "application/ld+json")) {
        return unchanged(text, ItemOutcome::present);
    }
    // Without a site address a fixed one is used here, whereas add_canonical falls back to a
    // relative file name.
    const std::string_view url = site_url.empty() ? site_address::FALLBACK_SITE_URL : site_url;
    // The doubled braces are fmt's way to write single ones. Both values are escaped for JSON
    // rather than HTML, because character references are not decoded inside a script element.
    const std::string json = fmt::format(
        R"({{"@context":"https://schema.org","@type":"WebSite","name":"{}","url":"{}"}})",
        escape_json_string(title), escape_json_string(url));
    return insert_before_head_end(
        text, fmt::format("<script type=\"application/ld+json\">\n{}\n</script>", json));
}

ItemEdit add_h1(std::string_view text, std::string_view title) {
    const std::string lower = ascii_lower(text);
    if (contains(lower, "<h1")) {
        return unchanged(text, ItemOutcome::present);
    }
    const size_t body = lower.find("<body");
    // body_end is npos when either "<body" or its closing '>' is missing, so one test covers both.
    // The offset comes from the lower-cased copy and fits the text: in "<body><p>" the '>' is at 5
    // and the heading goes in at 6.
    const size_t body_end = body == std::string::npos ? body : lower.find('>', body);
    if (body_end == std::string::npos) {
        return unchanged(text, ItemOutcome::not_inserted);
    }
    return insert_at(text, body_end + 1, fmt::format("\n  <h1>{}</h1>", escape_attr(title)));
}

ItemEdit add_lang(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // The leading space keeps hreflang= from counting. A lang attribute on an inner element does
    // count.
    if (contains(lower, " lang=") || contains(lower, " xml:lang=")) {
        return unchanged(text, ItemOutcome::present);
    }
    // A wrong language is worse than none: browsers pick fonts and line breaks by it.
    if (!page_language::is_mainly_chinese(text)) {
        return unchanged(text, ItemOutcome::declined);
    }
    const size_t html = lower.find("<html");
    if (html == std::string::npos) {
        return unchanged(text, ItemOutcome::not_inserted);
    }
    // 5 is the length of "<html", so the attribute goes before existing ones: <html class="x">
    // becomes <html lang="zh-CN" class="x">.
    return insert_at(text, html + 5, " lang=\"zh-CN\"");
}

ItemEdit add_charset(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // The bare word matches both <meta charset> and the older http-equiv form with charset in its
    // content.
    if (contains(lower, "charset")) {
        return unchanged(text, ItemOutcome::present);
    }
    const size_t head = lower.find("<head>");
    if (head == std::string::npos) {
        return unchanged(text, ItemOutcome::not_inserted);
    }
    // 6 is the length of "<head>". The tag goes first in the head because browsers look for the
    // encoding within the first 1024 bytes.
    return insert_at(text, head + 6, "\n  <meta charset=\"UTF-8\">");
}

ItemEdit add_favicon(std::string_view text, std::string_view page_path, bool site_has_favicon) {
    const std::string lower = ascii_lower(text);
    // The bare word "favicon" counts as well, which covers links with other rel values that point
    // to a file of that name.
    if (contains(lower, "rel=\"icon\"") || contains(lower, "rel=\"shortcut icon\"") ||
        contains(lower, "favicon")) {
        return unchanged(text, ItemOutcome::present);
    }
    // A link to a file that does not exist costs every page view a failed request.
    if (!site_has_favicon) {
        return unchanged(text, ItemOutcome::declined);
    }
    const std::string href = site_reference::reference_to(page_path, "favicon.ico", false);
    return insert_before_head_end(
        text,
        fmt::format("<link rel=\"icon\" type=\"image/x-icon\" href=\"{}\">", escape_attr(href)));
}

ItemEdit add_lazy_loading(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // One quoted loading attribute anywhere means the page already handles this, and its other
    // images are left as they are.
    if (contains(lower, "loading=\"") || contains(lower, "loading='")) {
        return unchanged(text, ItemOutcome::present);
    }
    // A page without images has nothing to add and counts as present, so it still earns the
    // points.
    if (!contains(lower, "<img ") && !contains(lower, "<img>")) {
        return unchanged(text, ItemOutcome::present);
    }
    // The second group holds the closing part, so unlike the alt step this edit keeps the slash:
    // <img src="a.png" /> becomes <img src="a.png" loading="lazy" />.
    static const RE2 img_pattern(R"((?i)(<img\b[^>]*?)(\s*/?\s*>))");
    bool changed = false;
    std::string out = regex_edit::replace_each(
        img_pattern, text, [&](regex_edit::Groups groups) -> std::optional<std::string> {
            // Catches forms the check above lets through, such as an unquoted loading=lazy, so
            // that a tag does not get the attribute twice.
            if (contains(ascii_lower(groups[1]), "loading")) {
                return std::nullopt;
            }
            changed = true;
            return fmt::format("{} loading=\"lazy\"{}", groups[1], groups[2]);
        });
    // If no tag was changed the item counts as present.
    return {std::move(out), changed ? ItemOutcome::added : ItemOutcome::present};
}

ItemEdit add_x_ua_compatible(std::string_view text) {
    // The marker is the bare value, so it matches whichever quotes the page uses.
    return head_item(text, "x-ua-compatible",
                     "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">");
}

ItemEdit add_author_meta(std::string_view text) {
    return head_item(text, "name=\"author\"", "<meta name=\"author\" content=\"corvane\">");
}

} // namespace html_processor
