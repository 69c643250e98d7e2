// What a server prints to the detection probes: never a crash, and every detected path is
// one line of text, as the commands built from it expect.
#include "fuzz_check.h"
#include "server/server_detection.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input is the answers of the probes in turn, separated by form feeds.
    std::size_t next = 0;
    const server_detection::RemoteShell shell = [&](const std::string&) -> Result<CommandOutput> {
        if (next > input.size()) {
            return CommandOutput{};
        }
        const std::size_t end = std::min(input.find('\f', next), input.size());
        CommandOutput output{std::string(input.substr(next, end - next)), "", 0};
        next = end + 1;
        return output;
    };
    const auto info = server_detection::detect_server(shell);
    if (info) {
        for (const std::string* path :
             {&info->engine_bin, &info->config_path, &info->conf_d, &info->access_log}) {
            fuzz_check(!path->contains('\n') && !path->contains('\0'),
                       "a detected path is one line", input);
        }
    }
    return 0;
}
