#pragma once

#include <string>
#include <string_view>

namespace shell {

// The text as one word for a POSIX shell: inside single quotes, each single quote written as
// '\''. Every value inserted into a remote command goes through here.
std::string quote(std::string_view text);

} // namespace shell
