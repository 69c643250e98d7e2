#include "server/ops_handlers.h"

// The proxy protection rule commands.
// Each answers "尚未实现: {name}" until its own handler is built.
namespace ops_commands {

CommandResult proxy_wl_list(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_wl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_wl_remove(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_bl_list(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_bl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_bl_remove(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_rl_list(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_rl_add(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_rl_remove(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_config_apply(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_config_preview(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_sync(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_config_count(const OpsCall& call) {
    return not_built_yet(call);
}

} // namespace ops_commands
