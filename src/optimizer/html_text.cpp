/*
 * Decodes character references by having Gumbo parse the text as the content of a title element
 * and reading back the title's text nodes. Input is first cut at each "<", so no piece can close
 * the title early, and each "<" is put back between the decoded pieces.
 */
#include "optimizer/html_text.h"

#include <gumbo.h>

namespace html_text {
namespace {

const GumboNode* child_element(const GumboNode* parent, GumboTag tag) {
    // Accepting null lets lookups nest: a missing head simply yields no title.
    if (parent == nullptr || parent->type != GUMBO_NODE_ELEMENT) {
        return nullptr;
    }
    const GumboVector& children = parent->v.element.children;
    for (unsigned int index = 0; index < children.length; ++index) {
        const auto* child = static_cast<const GumboNode*>(children.data[index]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) {
            return child;
        }
    }
    return nullptr;
}

// One piece without "<", read as the content of a title element (text with character
// references, nothing else).
std::string decode_piece(std::string_view piece) {
    if (piece.find('&') == std::string_view::npos) {
        return std::string(piece);
    }
    const std::string source = "<title>" + std::string(piece) + "</title>";
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size());
    // The undecoded piece is the result if the tree has no title.
    std::string decoded(piece);
    const GumboNode* title =
        child_element(child_element(output->root, GUMBO_TAG_HEAD), GUMBO_TAG_TITLE);
    if (title != nullptr) {
        decoded.clear();
        const GumboVector& children = title->v.element.children;
        for (unsigned int index = 0; index < children.length; ++index) {
            const auto* child = static_cast<const GumboNode*>(children.data[index]);
            // Text that is all whitespace, such as "&#32;", gets its own node type.
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
                decoded += child->v.text.text;
            }
        }
    }
    // The tree owns the node text, so it is freed only after copying.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return decoded;
}

} // namespace

std::string decode_entities(std::string_view text) {
    std::string decoded;
    for (;;) {
        const std::size_t markup = text.find('<');
        // With no "<" left, npos makes substr take the whole rest: "a&amp;b<i" gives "a&b", then
        // "<", then "i".
        decoded += decode_piece(text.substr(0, markup));
        if (markup == std::string_view::npos) {
            return decoded;
        }
        decoded += '<';
        text.remove_prefix(markup + 1);
    }
}

} // namespace html_text
