#include "server/ops_handlers.h"

// The server rules: black and white lists and rate limits in the web server's
// configuration, edited through the nginx guard, and their copy in memory.
namespace ops_commands {

CommandResult sync_from_host(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult locations(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult bl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult bl_remove(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult wl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult wl_remove(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult rl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult rl_remove(const OpsCall& call) {
    return not_built_yet(call);
}

CommandResult server_rules_text(const OpsCall& call) {
    return CommandResult::success(call.handles.server_rules->serialize());
}

} // namespace ops_commands
