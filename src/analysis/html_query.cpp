#include "analysis/html_query.h"

#include "core/text_checks.h"

namespace html_query {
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

} // namespace

Document::Document(std::string_view source) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // parse errors are repaired and never reported: skip recording
    output_ = gumbo_parse_with_options(&options, source.data(), source.size());
}

Document::~Document() {
    gumbo_destroy_output(&kGumboDefaultOptions, output_);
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
