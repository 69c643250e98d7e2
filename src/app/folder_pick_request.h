#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace app {

// One open folder dialog's way back to the program: the dialog calls finish() with the
// chosen folder or cancel(), and either ends the request.
class FolderPickRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the folder picker")

public:
    explicit FolderPickRequest(std::function<void(const QString&)> chosen)
        : chosen_(std::move(chosen)) {}

    Q_INVOKABLE void finish(const QUrl& folder);
    Q_INVOKABLE void cancel();

private:
    std::function<void(const QString&)> chosen_;
};

} // namespace app
