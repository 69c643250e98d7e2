// A page of the optimised site: enhancement and inlining never crash, and nothing outside the
// site folder is ever inlined into it.
#include "core/base64.h"
#include "fuzz_check.h"
#include "optimizer/html_processor.h"
#include "optimizer/resource_inliner.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The private file's content: drawn at random when the target starts, so no input can hold
// it (or its base64 form) by chance and copy it into the page itself. 18 bytes make 24
// base64 characters that appear whole in a data: URL of the file.
const std::string& secret() {
    static const std::string content = [] {
        std::random_device random;
        std::string bytes(18, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        return bytes;
    }();
    return content;
}

// A site with one small image and, beside it, a private file a reference could climb to.
const std::filesystem::path& site() {
    static const std::filesystem::path root = [] {
        const auto base =
            std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base / "site" / "img");
        std::ofstream(base / "site" / "img" / "dot.png", std::ios::binary) << "\x89PNG-small";
        std::ofstream(base / "secret.png", std::ios::binary) << secret();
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
    static const std::string marker = base64::encode(secret());
    fuzz_check(!inlined.contains(marker), "nothing outside the site inlined", page);
    return 0;
}
