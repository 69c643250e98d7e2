import QtQuick
import QtQuick.Controls
import Velmora

// "断开": ends the SSH connection.
Button {
    objectName: "disconnectButton"

    required property MainWindow app

    text: "断开"
    onClicked: app.ssh_disconnect()
}
