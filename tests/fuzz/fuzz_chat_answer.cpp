// An AI chat answer: finding its JSON never crashes, finds what a scan from every "{" would
// find (the slow search the one-pass one replaces, kept here as the oracle), and gives a value
// that writes out and reads back unchanged.
#include "automation/answer_json.h"
#include "automation/regression_manager.h"
#include "core/strict_json.h"
#include "fuzz_check.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using nlohmann::json;

// Where the object opening at `start` closes, read as if the text began there.
std::size_t balancing_brace(std::string_view text, std::size_t start) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t at = start; at < text.size(); ++at) {
        const char c = text[at];
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (in_string) {
            continue;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::optional<json> scan_from_every_brace(std::string_view text) {
    std::size_t start = text.find('{');
    while (start != std::string_view::npos) {
        const std::size_t end = balancing_brace(text, start);
        if (end == std::string_view::npos) {
            start = text.find('{', start + 1);
            continue;
        }
        auto value = strict_json::parse_value(text.substr(start, end - start + 1));
        if (!value) {
            start = text.find('{', start + 1);
            continue;
        }
        if (value->contains("success") || value->contains("content")) {
            return std::move(*value);
        }
        start = text.find('{', end + 1);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    if (answer.size() <= 64 * 1024) {
        fuzz_check(answer_json::first_answer_object(answer) == scan_from_every_brace(answer),
                   "the one-pass search finds what the scan from every brace finds", answer);
    }
    const auto found = regression_manager::extract_json_answer(answer);
    if (found) {
        const std::string written = found->dump();
        const auto again = strict_json::parse_value(written);
        fuzz_check(again && *again == *found, "the answer writes out and reads back", answer);
    }
    return 0;
}
