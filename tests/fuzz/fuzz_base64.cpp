// Base64 text from outside (stored tokens, sealed values): decoding never crashes, and what
// decodes encodes back to the same text; any bytes survive a round trip.
#include "core/base64.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = base64::decode(text)) {
        fuzz_check(base64::encode(*decoded) == text, "decoded text encodes back unchanged", text);
    }
    fuzz_check(base64::decode(base64::encode(text)) == std::string(text),
               "bytes survive a round trip", text);
    return 0;
}
