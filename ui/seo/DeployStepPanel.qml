import QtQuick
import QtQuick.Layouts
import Velmora

// Whether the SSH connection made in the compare-and-upload window is up.
Column {
    id: root
    objectName: "deployStepPanel"

    required property MainWindow app
    readonly property bool connected: root.app.ssh_connected

    width: 260
    spacing: 5

    Rectangle {
        width: root.width
        height: 1
        color: "#E0E0E0"
    }
    Rectangle {
        width: root.width
        height: 30
        radius: 6
        color: "#F0F9FF"

        RowLayout {
            anchors.fill: parent
            anchors.margins: 4
            spacing: 6

            Text {
                Layout.preferredHeight: 22
                verticalAlignment: Text.AlignVCenter
                text: "部署到服务器"
                color: "#1E40AF"
                font.pixelSize: 13
                font.weight: 700
            }
            Item {
                Layout.fillWidth: true
            }
            Rectangle {
                objectName: "connectionLight"
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                Layout.alignment: Qt.AlignTop
                radius: 4
                color: root.connected ? "#22C55E" : "#D4D4D4"
            }
            Text {
                objectName: "connectionText"
                Layout.preferredHeight: 22
                verticalAlignment: Text.AlignVCenter
                text: root.connected ? "已连接" : "未连接"
                color: root.connected ? "#166534" : "#888888"
                font.pixelSize: 11
            }
        }
    }
}
