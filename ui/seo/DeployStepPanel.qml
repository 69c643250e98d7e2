import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// Whether the SSH connection made in the compare-and-upload window is up; while a compare or
// upload runs (or after it), its last status, and its progress while it runs.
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

    Loader {
        objectName: "deployMessageRow"
        active: root.app.deploy_status_text !== ""
        visible: active
        // Wrapped within the panel; nothing lies below it, so it takes the lines a refusal with
        // its advice needs (a host-key change) and no more than eight; the whole text in a tooltip.
        sourceComponent: Rectangle {
            width: root.width
            height: Math.max(24, deployMessage.implicitHeight + 8)
            radius: 6
            color: "#EFF6FF"

            Text {
                id: deployMessage
                objectName: "deployMessage"
                x: 4
                y: 4
                width: parent.width - 8
                height: parent.height - 8
                verticalAlignment: Text.AlignVCenter
                text: root.app.deploy_status_text
                color: "#1E40AF"
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 8
                elide: Text.ElideRight
                ToolTip.text: root.app.deploy_status_text
                ToolTip.visible: messageHover.hovered && deployMessage.truncated
                ToolTip.delay: 300

                HoverHandler {
                    id: messageHover
                }
            }
        }
    }
    Loader {
        objectName: "deployProgressRow"
        active: root.app.deploy_busy
        visible: active
        sourceComponent: Rectangle {
            width: root.width
            height: 16
            radius: 4
            color: "#F0FDF4"

            Rectangle {
                objectName: "deployProgressFill"
                x: 2
                y: 2
                width: (parent.width - 4) * Math.min(Math.max(root.app.deploy_progress, 0), 100) / 100
                height: 12
                radius: 2
                color: "#22C55E"
            }
        }
    }
}
