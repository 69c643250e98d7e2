#include "server/ops_handlers.h"

// The web-server engine commands: detection, installation, checks.
// Each answers "尚未实现: {name}" until its own handler is built.
namespace ops_commands {

CommandResult server_detect(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult install_engine(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult install_status(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult reinstall_engine(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult proxy_detect(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult check(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult publish(const OpsCall& call) {
    return not_built_yet(call);
}

} // namespace ops_commands
