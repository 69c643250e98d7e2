#pragma once

#include "core/error.h"
#include "server/guard_config.h"

#include <string>
#include <string_view>

// The proxy rules written into the web server's configuration with its own directives: deny and
// allow lists, and request limits (limit_req) for the rules that limit each client address.
namespace ops_commands {

// Drops the guard's deny, allow, limit_req and zones blocks, keeping the lines of a block whose
// end marker never comes, then every stray start marker line of those kinds. Lines are joined
// with line feeds, none after the last.
std::string without_proxy_blocks(std::string_view text);

// The configuration with the rules' blocks in place of the old ones: one zone per limited
// location in the http block, and per declared location its deny, allow and limit_req
// blocks (a location the configuration does not declare gets nothing). Refused when a value
// could not be written safely, or when a deny list would replace access rules a location
// inherits.
Result<std::string> proxy_config_text(std::string_view current, const GuardConfig& rules);

} // namespace ops_commands
