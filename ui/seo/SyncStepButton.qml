import QtQuick
import QtQuick.Controls
import Velmora

// Opens the compare-and-upload window for the optimised folder.
Button {
    id: root
    objectName: "syncStepButton"

    required property MainWindow app

    width: 260
    height: Math.min(implicitHeight, 40)
    text: "对比并上传"
    highlighted: true
    enabled: !root.app.deploy_busy
    onClicked: root.app.open_sync_window()
}
