#include "server/ops_handlers.h"

// The firewall commands and the free command runner.
// Each answers "尚未实现: {name}" until its own handler is built.
namespace ops_commands {

CommandResult firewall_detect(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult firewall_enable(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult firewall_install(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult exec_cmd(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult firewall_delete(const OpsCall& call) {
    return not_built_yet(call);
}
CommandResult firewall_apply(const OpsCall& call) {
    return not_built_yet(call);
}

} // namespace ops_commands
