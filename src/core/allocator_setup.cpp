#include "core/allocator_setup.h"

#include <malloc.h>

namespace allocator_setup {

// glibc gives threads arenas of their own, up to eight per core, and keeps what the image
// workers freed in them: resident memory grew run after run (563, 735, 842 MiB after three
// runs of the image stage, 200 photos on 8 workers). With two arenas it stays near 50 MiB
// after each run, at the same speed.
void limit_arenas() {
    mallopt(M_ARENA_MAX, 2);
}

} // namespace allocator_setup
