import QtQuick
import QtQuick.Controls
import Velmora

// "连接": connects the shown SSH profile; enabled once a profile is chosen.
Button {
    objectName: "connectButton"

    required property MainWindow app

    text: "连接"
    highlighted: true
    enabled: app.ssh_profile_index >= 0
    onClicked: app.ssh_connect()
}
