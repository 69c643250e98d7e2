#include "analysis/html_query.h"

#include "core/text_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <new>

namespace html_query {

// Every block gumbo allocates, linked in front of its memory, so that the whole tree goes
// in one pass over the list: gumbo's own destruction recurses once per level of nesting.
struct BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0);

namespace {

bool is_element(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool has_tag(const GumboNode* element, GumboTag tag, std::string_view name) {
    if (tag != GUMBO_TAG_UNKNOWN) {
        return element->v.element.tag == tag;
    }
    if (element->v.element.tag != GUMBO_TAG_UNKNOWN) {
        return false;
    }
    GumboStringPiece original = element->v.element.original_tag;
    gumbo_tag_from_original_text(&original);
    return text_checks::ascii_lower(std::string_view(original.data, original.length)) == name;
}

bool matches(const GumboNode* element, const Selector& selector, GumboTag tag) {
    if (!has_tag(element, tag, selector.tag)) {
        return false;
    }
    if (selector.attribute.empty()) {
        return true;
    }
    const auto value = attribute(element, selector.attribute);
    return value && (!selector.value || *value == *selector.value);
}

// Calls `visit` for `root` and every descendant node in document order, without recursion
// so that deeply nested markup cannot exhaust the stack.
template <typename Visit> void walk(const GumboNode* root, Visit visit) {
    std::vector<const GumboNode*> pending{root};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        visit(node);
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (is_element(node)) {
            children = &node->v.element.children;
        }
        if (children != nullptr) {
            for (unsigned int index = children->length; index > 0; --index) {
                pending.push_back(static_cast<const GumboNode*>(children->data[index - 1]));
            }
        }
    }
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_name(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold children.
bool is_void(std::string_view name) {
    return one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                         "image", "img", "input", "keygen", "link", "meta", "param", "source",
                         "track", "wbr"});
}

// Elements whose end tag may be left out: a second one closes the first, so they never nest
// in themselves without another element between.
bool closes_itself(std::string_view name) {
    return one_of(name, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "tbody",
                         "thead", "tfoot", "colgroup", "caption", "rb", "rt", "rtc", "rp"});
}

// Elements whose content is text up to their own end tag.
bool holds_raw_text(std::string_view name) {
    return one_of(name,
                  {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Elements across which the parser ignores an end tag of an element opened before them.
bool bounds_scope(std::string_view name) {
    return one_of(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                         "template", "svg", "math"});
}

// Where the end tag of a raw-text element begins ("</name", any case), or npos.
std::size_t raw_text_end(std::string_view text, std::string_view name, std::size_t from) {
    for (std::size_t at = text.find("</", from); at != std::string_view::npos;
         at = text.find("</", at + 2)) {
        if (text_checks::ascii_lower(text.substr(at + 2, name.size())) == name) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The end of a tag whose name ends at `from`: after its '>', skipping quoted attribute
// values. Sets `self_closing` when the tag ends in "/>".
std::size_t tag_end(std::string_view text, std::size_t from, bool& self_closing) {
    char quote = 0;
    for (std::size_t at = from; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if ((c == '"' || c == '\'') && at > 0 && text[at - 1] == '=') {
            quote = c;
        } else if (c == '>') {
            self_closing = at > from && text[at - 1] == '/';
            return at + 1;
        }
    }
    return text.size();
}

void* allocate_block(void* userdata, size_t size) {
    auto* head = static_cast<BlockHeader*>(userdata);
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr) {
        throw std::bad_alloc(); // cannot unwind through the parser: a fatal failure
    }
    block->previous = head;
    block->next = head->next;
    if (head->next != nullptr) {
        head->next->previous = block;
    }
    head->next = block;
    return block + 1;
}

void free_block(void* /*userdata*/, void* memory) {
    if (memory == nullptr) {
        return;
    }
    auto* block = static_cast<BlockHeader*>(memory) - 1;
    block->previous->next = block->next;
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    }
    std::free(block);
}

} // namespace

Document::Document(std::string_view source) : blocks_(std::make_unique<BlockHeader>()) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // parse errors are repaired and never reported: skip recording
    options.allocator = allocate_block;
    options.deallocator = free_block;
    options.userdata = blocks_.get();
    output_ = gumbo_parse_with_options(&options, source.data(), source.size());
}

Document::~Document() {
    BlockHeader* block = blocks_->next;
    while (block != nullptr) {
        BlockHeader* next = block->next;
        std::free(block);
        block = next;
    }
}

std::size_t nesting_depth(std::string_view source, std::size_t limit) {
    std::vector<std::string> open;
    std::size_t deepest = 0;
    std::size_t foreign = 0; // open svg and math elements
    std::size_t at = 0;
    while (at < source.size()) {
        at = source.find('<', at);
        if (at == std::string_view::npos || at + 1 >= source.size()) {
            break;
        }
        const char next = source[at + 1];
        if (source.substr(at, 4) == "<!--") {
            const std::size_t end = source.find("-->", at + 4);
            at = end == std::string_view::npos ? source.size() : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {
            const std::size_t end = source.find('>', at);
            at = end == std::string_view::npos ? source.size() : end + 1;
            continue;
        }
        const bool closing = next == '/';
        const std::size_t name_start = at + (closing ? 2 : 1);
        if (name_start >= source.size() || !is_ascii_alpha(source[name_start])) {
            at = name_start; // text, or a bogus comment the parser ends at '>'
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < source.size() && !ends_name(source[name_end])) {
            ++name_end;
        }
        const std::string name =
            text_checks::ascii_lower(source.substr(name_start, name_end - name_start));
        bool self_closing = false;
        at = tag_end(source, name_end, self_closing);
        if (closing) {
            // Pops down to the matching element unless a scope boundary lies above it.
            for (std::size_t index = open.size(); index > 0; --index) {
                if (open[index - 1] == name) {
                    for (std::size_t popped = open.size(); popped >= index; --popped) {
                        foreign -= (open.back() == "svg" || open.back() == "math") ? 1 : 0;
                        open.pop_back();
                    }
                    break;
                }
                if (bounds_scope(open[index - 1])) {
                    break;
                }
            }
            continue;
        }
        if (name == "plaintext") {
            break;
        }
        if (holds_raw_text(name)) {
            at = std::min(raw_text_end(source, name, at), source.size());
            continue;
        }
        if (is_void(name) || closes_itself(name) || (self_closing && foreign > 0)) {
            continue;
        }
        open.push_back(name);
        foreign += (name == "svg" || name == "math") ? 1 : 0;
        deepest = std::max(deepest, open.size());
        if (deepest > limit) {
            break;
        }
    }
    return deepest;
}

std::vector<std::vector<const GumboNode*>>
Document::select_each(std::span<const Selector> selectors) const {
    std::vector<GumboTag> tags;
    for (const Selector& selector : selectors) {
        tags.push_back(gumbo_tag_enum(std::string(selector.tag).c_str()));
    }
    std::vector<std::vector<const GumboNode*>> found(selectors.size());
    walk(root(), [&](const GumboNode* node) {
        if (is_element(node)) {
            for (std::size_t index = 0; index < selectors.size(); ++index) {
                if (matches(node, selectors[index], tags[index])) {
                    found[index].push_back(node);
                }
            }
        }
    });
    return found;
}

std::optional<std::string_view> attribute(const GumboNode* element, std::string_view name) {
    const std::string attribute_name(name);
    const GumboAttribute* found =
        gumbo_get_attribute(&element->v.element.attributes, attribute_name.c_str());
    if (found == nullptr) {
        return std::nullopt;
    }
    return std::string_view(found->value);
}

std::string text_content(const GumboNode* node) {
    std::string text;
    walk(node, [&](const GumboNode* current) {
        if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_WHITESPACE ||
            current->type == GUMBO_NODE_CDATA) {
            text += current->v.text.text;
        }
    });
    return text;
}

} // namespace html_query
