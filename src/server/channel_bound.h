#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Remote commands that end with their channel. An exec channel without a terminal tells its
// command nothing when the client goes away: a command that prints nothing (a `sleep`, a
// stalled download) would run on for as long as it likes. So every command is started in a
// wrapper that keeps a watcher on the channel's standard input, which the server closes once
// the channel ends: the command is done, the client closed the channel or the connection
// dropped. When the command is still running then, the watcher hangs up its process group,
// as a terminal's hang-up would: the command and whatever it started go with it, except what
// detached itself on purpose (setsid, nohup). The server makes each exec its own process group
// (OpenSSH's session child calls setsid); where it does not, the hang-up reaches nothing.
namespace channel_bound {

// What the command reads on its standard input: `count` bytes that the client sends (after
// them the command reads end of input), or, for a shell fed with scripts, all the client
// sends. The client never sends an end of input: on this channel that means the hang-up.
struct CommandInput {
    std::size_t count = 0;
    bool stream = false;
};

// The command line to start on the channel: `command` as the server's shell reads it, in a
// subshell, with its exit status as the line's own.
std::string command_line(std::string_view command, CommandInput input = {});

} // namespace channel_bound
