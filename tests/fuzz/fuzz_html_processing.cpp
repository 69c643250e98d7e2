// A page of the optimised site: enhancement and inlining never crash, and nothing outside the
// site folder is ever inlined into it.
#include "fuzz_check.h"
#include "optimizer/html_processor.h"
#include "optimizer/resource_inliner.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace {

// A site with one small image and, beside it, a private file a reference could climb to.
const std::filesystem::path& site() {
    static const std::filesystem::path root = [] {
        const auto base =
            std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base / "site" / "img");
        std::ofstream(base / "site" / "img" / "dot.png", std::ios::binary) << "\x89PNG-small";
        std::ofstream(base / "secret.png", std::ios::binary) << "SECRET-OUTSIDE";
        std::error_code ignored;
        std::filesystem::create_symlink(base / "secret.png", base / "site" / "img" / "link.png",
                                        ignored);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("velmora-fuzz-" + std::to_string(::getpid())),
                                        ignored);
        });
        return base / "site";
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    html_processor::HtmlProcessor processor;
    processor.site_url = "https://www.example.com";
    const std::string title = html_processor::extract_title(page);
    const auto enhanced = html_processor::enhance(processor, page, title, "blog/post.html");
    const std::string inlined =
        resource_inliner::inline_small_images(enhanced.text, site(), "blog/post.html", 4096);
    // base64 of "SECRET-OUTSIDE" would appear in a data: URL of the private file.
    fuzz_check(!inlined.contains("U0VDUkVULU9VVFNJREU"), "nothing outside the site inlined", page);
    return 0;
}
