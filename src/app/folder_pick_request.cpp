/*
 * Ends a folder request with deleteLater(), so the calling dialog can return first; only a local
 * folder reaches the callback.
 */
#include "app/folder_pick_request.h"

namespace app {

void FolderPickRequest::finish(const QUrl& folder) {
    auto chosen = std::move(chosen_);
    deleteLater();
    if (chosen && folder.isLocalFile()) {
        chosen(folder.toLocalFile());
    }
}

void FolderPickRequest::cancel() {
    chosen_ = nullptr;
    deleteLater();
}

} // namespace app
