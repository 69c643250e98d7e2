/*
 * Limits the allocator's arenas before start_program runs and supplies the exit status.
 */
#include "app/application.h"
#include "core/allocator_setup.h"
#include "settings/paths.h"

int main() {
    allocator_setup::limit_arenas();
    return app::start_program(app::exe_dir);
}
