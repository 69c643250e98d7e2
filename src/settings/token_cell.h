#pragma once

#include <string>
#include <string_view>

namespace app {

// The service token as the web console holds it. Only the UI thread uses the cell; worker
// threads receive copies of its text.
struct TokenCell {
    std::string text;
};

inline void set_token_cell(TokenCell& cell, std::string_view text) {
    cell.text = text;
}

} // namespace app
