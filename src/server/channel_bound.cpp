#include "server/channel_bound.h"

#include <fmt/format.h>

namespace channel_bound {

std::string command_line(std::string_view command, CommandInput input) {
    // The channel's input moves to descriptor 3, the shell's own to /dev/null. A background
    // watcher reads it until the server closes it. If this shell ($$, the process group's
    // leader, or the command it became) still runs then, the channel ended before the
    // command: the watcher hangs up the group. A command that finished first is left alone,
    // and so is what it started on purpose in the background (an installation it launched).
    const std::string_view watch = "while read -r _; do :; done; kill -0 $$ && kill -s HUP -- -$$";
    if (!input.stream && input.count == 0) {
        // The command runs in the shell itself, as it would without the watcher: one process
        // more per command, not three.
        return fmt::format("exec 3<&0 </dev/null\n"
                           "{{ {}; }} <&3 >/dev/null 2>&1 &\n"
                           "exec 3<&-\n"
                           "{}",
                           watch, command);
    }
    // With input, a background feeder first copies the command's input into a pipe and
    // closes it, then watches. The command runs in a subshell on the pipe's end; the newline
    // before "}" lets it end in a comment or a here-document.
    const std::string feed =
        input.stream ? std::string("cat") : fmt::format("head -c {}", input.count);
    return fmt::format("exec 3<&0 </dev/null\n"
                       "{{ {{ {}; exec >/dev/null; {}; }} <&3 2>/dev/null & }} | {{ {}\n"
                       "}} 3<&-",
                       feed, watch, command);
}

} // namespace channel_bound
