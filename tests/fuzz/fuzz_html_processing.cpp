// A page of the optimised site: enhancement and inlining never crash, and nothing outside the
// site folder is ever read for it. The check watches the private file beside the site for
// being opened, so no text of the page (which the fuzzer may fill with any bytes it has seen
// compared) can set it off.
#include "fuzz_check.h"
#include "optimizer/html_processor.h"
#include "optimizer/resource_inliner.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::filesystem::path base_folder() {
    return std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(::getpid()));
}

// A site with one small image and, beside it, a private file a reference could climb to,
// directly or through a link inside the site.
const std::filesystem::path& site() {
    static const std::filesystem::path root = [] {
        const auto base = base_folder();
        std::filesystem::create_directories(base / "site" / "img");
        std::ofstream(base / "site" / "img" / "dot.png", std::ios::binary) << "\x89PNG-small";
        std::ofstream(base / "secret.png", std::ios::binary) << "\x89PNG-private";
        std::error_code ignored;
        std::filesystem::create_symlink(base / "secret.png", base / "site" / "img" / "link.png",
                                        ignored);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(base_folder(), ignored);
        });
        return base / "site";
    }();
    return root;
}

// Reports every opening of the private file, whatever the path taken to it.
int private_file_watch() {
    static const int watch = [] {
        const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor < 0 ||
            ::inotify_add_watch(descriptor, (site().parent_path() / "secret.png").c_str(),
                                IN_OPEN | IN_ACCESS) < 0) {
            std::abort(); // without the watch the property would hold by default
        }
        return descriptor;
    }();
    return watch;
}

// Whether the private file was opened or read since the last call.
bool private_file_touched() {
    alignas(inotify_event) char events[4096];
    bool touched = false;
    while (::read(private_file_watch(), events, sizeof events) > 0) {
        touched = true;
    }
    return touched;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    (void)private_file_touched(); // the watch set up, nothing pending
    html_processor::HtmlProcessor processor;
    processor.site_url = "https://www.example.com";
    const std::string title = html_processor::extract_title(page);
    const auto enhanced = html_processor::enhance(processor, page, title, "blog/post.html");
    (void)resource_inliner::inline_small_images(enhanced.text, site(), "blog/post.html", 4096);
    fuzz_check(!private_file_touched(), "nothing outside the site read", page);
    return 0;
}
