#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace site_reference {

// Where a reference written in a page points inside the site.
struct Target {
    std::string path;    // relative to the site root, "/" separators, percent-decoded
    std::string suffix;  // the query and fragment as written ("?v=2#top"), kept on rewrites
    bool rooted = false; // written from the site root ("/img/a.png")
};

// Resolves `reference` as a browser would on the page at `page_path` (relative to the site
// root): against the page's folder, or the site root for "/…". Gives nothing for other
// sites' addresses, other schemes (data:, mailto:), and paths that climb above the root.
std::optional<Target> resolve(std::string_view page_path, std::string_view reference);

// A reference from the page at `page_path` to `target_path` in the form of the original:
// from the root ("/…") when `rooted`, otherwise relative to the page's folder.
std::string reference_to(std::string_view page_path, std::string_view target_path, bool rooted);

} // namespace site_reference
