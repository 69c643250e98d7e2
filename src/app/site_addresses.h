#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace app {

// The web sites that the settings page and the About box name and link to, for QML.
class SiteAddresses : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString maker_host READ maker_host CONSTANT)
    Q_PROPERTY(QString maker_home_url READ maker_home_url CONSTANT)
    Q_PROPERTY(QString extension_host READ extension_host CONSTANT)
    Q_PROPERTY(QString extension_home_url READ extension_home_url CONSTANT)

public:
    using QObject::QObject;

    QString maker_host() const;
    QString maker_home_url() const;
    QString extension_host() const;
    QString extension_home_url() const;
};

} // namespace app
