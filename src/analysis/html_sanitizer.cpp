/*
 * Rebuilds HTML from a parsed tree instead of editing the source string, so the tags written come
 * from lists of permitted names and the text is escaped anew. clean and plain_text both measure
 * the nesting first, treat the source as flat characters when it is too deep, and otherwise parse
 * it and start at the body. Both walks use an explicit stack: clean needs frames that remember an
 * end tag, plain_text only the nodes still to visit. The nodes belong to the html_query::Document,
 * which points into the source, so both must live until the walk ends.
 */
#include "analysis/html_sanitizer.h"

#include "analysis/html_query.h"
#include "core/text_checks.h"
#include "core/web_address.h"

#include <algorithm>
#include <span>
#include <vector>

namespace html_sanitizer {
namespace {

// Names are lower case, as element_name returns them. A name in neither this list nor
// dropped_elements loses its tags but keeps its content.
constexpr std::string_view allowed_elements[] = {
    "p",    "br",    "hr",      "h1",       "h2",   "h3",    "h4",    "h5",         "h6",
    "ul",   "ol",    "li",      "strong",   "b",    "em",    "i",     "blockquote", "pre",
    "code", "table", "caption", "colgroup", "col",  "thead", "tbody", "tfoot",      "tr",
    "th",   "td",    "a",       "img",      "span", "div"};

// Dropped together with everything inside them.
constexpr std::string_view dropped_elements[] = {
    "script", "style",    "iframe",   "frame",   "frameset", "object", "embed",
    "applet", "svg",      "math",     "input",   "button",   "select", "textarea",
    "option", "optgroup", "datalist", "keygen",  "output",   "meta",   "link",
    "base",   "template", "noscript", "noembed", "noframes", "title",  "head"};

// Allowed elements that get neither an end tag nor a frame. A name here must also be in
// allowed_elements, because that test comes first.
constexpr std::string_view void_elements[] = {"br", "hr", "img", "col"};

constexpr std::string_view text_directions[] = {"ltr", "rtl", "auto"};

// Elements inside a line of text; every other element starts a new piece of text.
constexpr std::string_view inline_elements[] = {
    "a",    "abbr",   "b",   "bdi", "bdo",  "cite", "code", "data", "dfn",
    "em",   "font",   "i",   "kbd", "mark", "q",    "s",    "samp", "small",
    "span", "strong", "sub", "sup", "time", "u",    "var",  "wbr"};

// Compared with the lower-cased start of a data address. A longer type name needs a fresh look at
// the 20-byte cut in image_source.
constexpr std::string_view inline_image_types[] = {"png", "jpeg", "gif", "webp"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

// Known tags take their name from gumbo's table. For others the name is cut out of the source:
// "<My-Tag id=1>" shrinks to "My-Tag" and becomes "my-tag". The piece is copied first because
// gumbo's helper changes it in place.
std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return text_checks::ascii_lower(std::string_view(original.data, original.length));
}

// Text as the serialiser of a browser writes it: "&", no-break spaces and angle brackets as
// entities, and in attribute values the double quote as well.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    // Going byte by byte is fine for UTF-8, since the special characters are ASCII or the exact
    // pair C2 A0. The parser has already decoded entities, so "&lt;" in the source arrives as "<"
    // and is encoded once.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"' && in_attribute) {
            out += "&quot;";
        } else if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
            out += "&nbsp;";
            // Steps over the second byte of the pair; otherwise a lone A0 would follow the entity
            // and break the UTF-8.
            ++at;
        } else {
            out += c;
        }
    }
}

void append_text(std::string& out, std::string_view text) {
    append_escaped(out, text, false);
}

// Only the value is escaped, so the name must be a literal from this code.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string image_source(std::string_view value) {
    const std::string_view trimmed = trim_ascii_space(value);
    // Only the start is lower-cased, as the picture data can be long and its case matters. The
    // longest accepted start, "data:image/jpeg;", has 16 characters, so 20 are enough.
    const std::string lower = text_checks::ascii_lower(trimmed.substr(0, 20));
    constexpr std::string_view prefix = "data:image/";
    if (lower.starts_with(prefix)) {
        for (std::string_view type : inline_image_types) {
            const std::size_t end = prefix.size() + type.size();
            // The character after the type must end it: in "data:image/png;base64,..." end is 14
            // and holds ';', while "data:image/pngx" is not taken for png.
            if (lower.substr(prefix.size(), type.size()) == type && lower.size() > end &&
                (lower[end] == ';' || lower[end] == ',')) {
                return std::string(trimmed);
            }
        }
    }
    // Everything else, including data addresses of other types, has to pass as a web address, and
    // an empty result makes the caller leave out the image.
    return web_url(value);
}

// Comments can stand beside the html and body elements, so both are searched for by type and tag
// rather than by position. The result is null when there is no body, as in a frameset page, and
// callers must handle that.
const GumboNode* body_of(const GumboNode* document) {
    for (const GumboNode* html :
         std::span(reinterpret_cast<GumboNode* const*>(document->v.document.children.data),
                   document->v.document.children.length)) {
        if (html->type != GUMBO_NODE_ELEMENT || html->v.element.tag != GUMBO_TAG_HTML) {
            continue;
        }
        for (const GumboNode* child :
             std::span(reinterpret_cast<GumboNode* const*>(html->v.element.children.data),
                       html->v.element.children.length)) {
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) {
                return child;
            }
        }
    }
    return nullptr;
}

// Writes the opening tag of an allowed element; false when the element shows nothing (an
// image without an allowed source).
bool append_open_tag(std::string& out, const GumboNode* node, const std::string& name) {
    // Built apart from `out`, so that returning false for an image leaves no half-written tag
    // behind.
    std::string start = "<" + name;
    if (name == "a") {
        const auto href = html_query::attribute(node, "href");
        const std::string address = href ? web_url(*href) : std::string();
        // A link whose address is refused still gets its bare <a> and keeps its text; rel is added
        // only along with href.
        if (!address.empty()) {
            append_attribute(start, "href", address);
            append_attribute(start, "rel", "noopener noreferrer");
        }
    } else if (name == "img") {
        const auto src = html_query::attribute(node, "src");
        const std::string source = src ? image_source(*src) : std::string();
        if (source.empty()) {
            return false;
        }
        append_attribute(start, "src", source);
    }
    // These two are copied for every allowed element, not just images. An empty value is kept too,
    // since alt="" differs from a missing alt.
    for (std::string_view attribute : {std::string_view("alt"), std::string_view("title")}) {
        if (const auto value = html_query::attribute(node, attribute)) {
            append_attribute(start, attribute, *value);
        }
    }
    // The writing direction, so right-to-left paragraphs read as written.
    if (const auto dir = html_query::attribute(node, "dir")) {
        // Lower-cased before the comparison and written that way, so dir="RTL" comes out as
        // dir="rtl"; another value drops the attribute.
        const std::string direction = text_checks::ascii_lower(*dir);
        if (one_of(direction, text_directions)) {
            append_attribute(start, "dir", direction);
        }
    }
    out += start;
    out += '>';
    return true;
}

// One element whose children are being copied. next_child is where the walk resumes once a nested
// element is finished.
struct Frame {
    const GumboNode* node;
    unsigned int next_child = 0;
    std::string closing; // the end tag written after the children; empty when unwrapped
};

// Copies the allowed part of the children of `root`, without recursion, so that deep markup
// cannot exhaust the stack.
std::string copy_children(const GumboNode* root) {
    std::string out;
    std::vector<Frame> frames;
    // The root has an empty closing text, so its content is copied without tags of its own.
    frames.push_back({root, 0, {}});
    while (!frames.empty()) {
        // This reference is valid only until the next push_back, which may move the frames;
        // nothing below may use it after pushing.
        Frame& frame = frames.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next_child >= children.length) {
            out += frame.closing;
            frames.pop_back();
            continue;
        }
        // The index advances before a child is pushed, so that on return this frame goes on with
        // the next sibling instead of repeating the child.
        const auto* node = static_cast<const GumboNode*>(children.data[frame.next_child++]);
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
            node->type == GUMBO_NODE_CDATA) {
            append_text(out, node->v.text.text);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
            continue; // comments
        }
        // Elements of other namespaces (inside svg or math) never pass.
        if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
            continue;
        }
        const std::string name = element_name(node->v.element);
        // Without a frame the children are never visited, which is what removes the whole subtree.
        if (one_of(name, dropped_elements)) {
            continue;
        }
        if (!one_of(name, allowed_elements)) {
            frames.push_back({node, 0, {}}); // unwrapped: its content stays
            continue;
        }
        if (!append_open_tag(out, node, name)) {
            continue;
        }
        if (one_of(name, void_elements)) {
            continue;
        }
        // The parser drops a line feed right after <pre>: write one back when the text
        // starts with another, so that it survives a second parse.
        const GumboVector& inner = node->v.element.children;
        // From "<pre>\n\nx" the parser keeps "\nx". Writing that alone would give "<pre>\nx",
        // which a second parse reads as "x"; the added line feed restores the pair.
        if (name == "pre" && inner.length > 0) {
            const auto* first = static_cast<const GumboNode*>(inner.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n') {
                out += '\n';
            }
        }
        // The end tag waits in the frame until all children are written, which keeps the tags
        // properly nested.
        frames.push_back({node, 0, "</" + name + ">"});
    }
    return out;
}

} // namespace

// An empty result means the address was refused; callers test for that before writing an
// attribute.
std::string web_url(std::string_view value) {
    auto address = web_address::parse(value);
    return address ? std::move(address->cleaned) : std::string();
}

namespace {

// Appends `piece` with every run of white space (no-break spaces included) as one space.
void append_collapsed(std::string& text, std::string_view piece) {
    for (std::size_t index = 0; index < piece.size(); ++index) {
        const char c = piece[index];
        const bool no_break = c == '\xC2' && index + 1 < piece.size() && piece[index + 1] == '\xA0';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || no_break) {
            // The last character already in `text` decides, so runs also merge across calls: "a "
            // followed by " b" gives "a b". White space at the very start is dropped.
            if (!text.empty() && text.back() != ' ') {
                text += ' ';
            }
            index += no_break ? 1 : 0;
        } else {
            text += c;
        }
    }
}

} // namespace

std::string plain_text(std::string_view html) {
    std::string text;
    // The count stops above the limit, so only the comparison has meaning, not the exact depth.
    if (html_query::nesting_depth(html, max_nesting_depth) > max_nesting_depth) {
        // Too deep to parse: the text outside the tags, as it stands.
        bool in_tag = false;
        for (char c : html) {
            if (c == '<' || c == '>') {
                // Either bracket leaves a space, so "a<b>c" becomes "a c" and words on both sides
                // of a tag stay apart.
                in_tag = c == '<';
                append_collapsed(text, " ");
            } else if (!in_tag) {
                text += c;
            }
        }
    } else {
        const html_query::Document document(html);
        std::vector<const GumboNode*> pending;
        if (const GumboNode* body = body_of(document.root())) {
            pending.push_back(body);
        }
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
                node->type == GUMBO_NODE_CDATA) {
                append_collapsed(text, node->v.text.text);
                continue;
            }
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
                continue;
            }
            const std::string name = element_name(node->v.element);
            if (one_of(name, dropped_elements)) {
                continue;
            }
            if (!one_of(name, inline_elements)) {
                append_collapsed(text, " ");
            }
            const GumboVector& children = node->v.element.children;
            // Pushed last to first because the stack hands back the newest entry, which gives
            // document order. Counting down to 1 and using index - 1 keeps the unsigned index from
            // wrapping when there are no children.
            for (unsigned int index = children.length; index > 0; --index) {
                pending.push_back(static_cast<const GumboNode*>(children.data[index - 1]));
            }
        }
    }
    std::string collapsed;
    // The branch for deep markup adds characters one at a time without collapsing, so its runs of
    // white space are joined here, including no-break spaces whose two bytes arrived separately.
    append_collapsed(collapsed, text);
    if (!collapsed.empty() && collapsed.front() == ' ') {
        collapsed.erase(0, 1);
    }
    // Runs are single spaces by now, so removing one is enough.
    if (!collapsed.empty() && collapsed.back() == ' ') {
        collapsed.pop_back();
    }
    return collapsed;
}

std::string clean(std::string_view html) {
    if (html_query::nesting_depth(html, max_nesting_depth) > max_nesting_depth) {
        std::string text;
        // The source is escaped whole, tags included: "<b>x" comes back as "&lt;b&gt;x" and shows
        // as text.
        append_text(text, html);
        return text;
    }
    const html_query::Document document(html);
    const GumboNode* body = body_of(document.root());
    return body != nullptr ? copy_children(body) : std::string();
}

} // namespace html_sanitizer
