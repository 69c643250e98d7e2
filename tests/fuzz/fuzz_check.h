#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property of a fuzz target: a broken one prints what broke and aborts, as a crash would.
inline void fuzz_check(bool holds, std::string_view what, std::string_view input) {
    if (!holds) {
        // The whole input, NUL bytes included, for a rerun: <target> fuzz-failure.bin
        if (std::FILE* out = std::fopen("fuzz-failure.bin", "wb")) {
            std::fwrite(input.data(), 1, input.size(), out);
            std::fclose(out);
        }
        std::fprintf(stderr, "property broken: %.*s\ninput (%zu bytes): %.*s\n",
                     static_cast<int>(what.size()), what.data(), input.size(),
                     static_cast<int>(std::min<std::size_t>(input.size(), 2000)), input.data());
        std::abort();
    }
}
