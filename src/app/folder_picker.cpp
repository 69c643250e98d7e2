#include "app/folder_picker.h"

#include "app/folder_pick_request.h"
#include "app/main_window.h"
#include "core/logger.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace app {

void pick_folder_with_dialog(MainWindow& window, std::function<void(const QString&)> chosen) {
    QQuickWindow* view = window.window_handle();
    QQmlEngine* engine = view != nullptr ? qmlEngine(view) : nullptr;
    if (engine == nullptr) {
        return;
    }
    auto* request = new FolderPickRequest(std::move(chosen));
    request->setParent(view); // closes with the window if still open then
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Velmora/seo/FolderPicker.qml")));
    QObject* dialog = component.createWithInitialProperties(
        {{QStringLiteral("request"), QVariant::fromValue(request)},
         {QStringLiteral("parentWindow"), QVariant::fromValue(view)}});
    if (dialog == nullptr) {
        logger::get("corvane::app")
            ->error("无法打开文件夹选择器: {}", component.errorString().toStdString());
        delete request;
        return;
    }
    // The dialog lives as long as its request: both go when the user closes it.
    dialog->setParent(request);
    QMetaObject::invokeMethod(dialog, "open");
}

} // namespace app
