// References written in pages: never a crash, never a target above the site root, and a
// reference written back for a target resolves to that same target.
#include "fuzz_check.h"
#include "optimizer/site_reference.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // "page path" NUL "reference"
    const std::size_t split = std::min(input.find('\0'), input.size());
    const std::string_view page = input.substr(0, split);
    const std::string_view reference = input.substr(std::min(split + 1, input.size()));
    // Page paths come from the site walk: relative, "/" between non-empty names, no "." or
    // ".." among them.
    const std::string framed = "/" + std::string(page) + "/";
    if (page.empty() || framed.contains("//") || framed.contains("/./") ||
        framed.contains("/../") || page.contains('\0') || page.contains('\\')) {
        return 0;
    }
    const auto target = site_reference::resolve(page, reference);
    if (!target) {
        return 0;
    }
    fuzz_check(!target->path.starts_with("../") && target->path != ".." &&
                   !target->path.starts_with('/'),
               "a target stays inside the site", input);
    // The optimiser rewrites references to converted files with reference_to: the written
    // form must lead the browser to that same file again.
    const std::string rewritten = site_reference::reference_to(page, target->path, target->rooted);
    const auto again = site_reference::resolve(page, rewritten);
    fuzz_check(again && again->path == target->path && again->rooted == target->rooted &&
                   again->suffix.empty(),
               "a rewritten reference resolves to the same file", input);
    return 0;
}
