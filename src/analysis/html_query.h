#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

// An HTML document parsed by gumbo (which repairs malformed markup as browsers do) and a
// matcher for the simple selectors the page rules use: a tag name, optionally with one
// attribute test, "a[href]" or meta[name="description"]. Attribute values compare
// case-sensitively, as in browsers; tag and attribute names are lower case.
namespace html_query {

struct BlockHeader;

struct Selector {
    std::string_view tag;
    std::string_view attribute = {};         // empty: no attribute test
    std::optional<std::string_view> value{}; // absent: the attribute only has to exist
};

// A parsed document. Its memory goes in one pass however deep the markup nests.
class Document {
public:
    // `source` must outlive the document: gumbo points into it.
    explicit Document(std::string_view source);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const GumboNode* root() const { return output_->document; }

    // For each selector, every matching element in document order; one pass over the tree
    // serves them all. The lists come in the order of `selectors`.
    std::vector<std::vector<const GumboNode*>>
    select_each(std::span<const Selector> selectors) const;

private:
    std::unique_ptr<BlockHeader> blocks_; // head of the list of gumbo's memory blocks
    GumboOutput* output_;
};

// How deeply the elements of `source` nest, as the parser would build them give or take a
// small factor (implied table rows and the like are not counted); counting stops above
// `limit`. Cheap and linear, for turning away hostile markup before parsing it: the parser's
// work grows with the square of the nesting depth.
std::size_t nesting_depth(std::string_view source, std::size_t limit);

// The raw value of an element's attribute; absent when the element has none of that name.
std::optional<std::string_view> attribute(const GumboNode* element, std::string_view name);

// Every descendant text piece of `node` joined in document order.
std::string text_content(const GumboNode* node);

} // namespace html_query
