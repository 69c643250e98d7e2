#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace app {

// Text rules of the program's own that the QML needs, so each rule has one implementation.
class UiText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A number inside a UI text: shortest decimal, no exponent, no trailing ".0".
    Q_INVOKABLE QString number(double value) const;
};

} // namespace app
