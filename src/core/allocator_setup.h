#pragma once

namespace allocator_setup {

// Limits the C allocator to two arenas, so that memory freed by worker threads goes back for
// reuse by the whole program. Call first thing in main, before any thread starts.
void limit_arenas();

} // namespace allocator_setup
