// Strict JSON from outside (text-service replies, page requests): never a crash; what parses
// is written back as JSON that parses again to the same value.
#include "core/strict_json.h"
#include "fuzz_check.h"
#include "storage/api_records.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto document = strict_json::parse(text)) {
        const nlohmann::ordered_json value = document->value();
        const std::string written = strict_json::write(value);
        auto again = strict_json::parse(written);
        fuzz_check(again.has_value(), "written JSON parses again", text);
        fuzz_check(strict_json::write(nlohmann::ordered_json(again->value())) == written,
                   "written JSON keeps its value", text);
    }
    (void)strict_json::decode<ApiKeywordResponse>(text);
    (void)strict_json::decode<ApiSearchResponse>(text);
    (void)strict_json::decode<DevelopApiResponse>(text);
    return 0;
}
