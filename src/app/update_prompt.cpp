/*
 * Sets the version before making the prompt visible, so the prompt opens with its text in place.
 */
#include "app/update_prompt.h"

#include "app/main_window.h"

namespace app {

void show_update_prompt(const std::string& version, const MainWindowWeak& window) {
    if (MainWindow* target = window.try_upgrade()) {
        target->set_new_version(QString::fromStdString(version));
        target->set_update_prompt_visible(true);
    }
}

} // namespace app
