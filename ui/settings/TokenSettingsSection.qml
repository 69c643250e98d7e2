import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The token field with its clear-text toggle, the saved-token status and why a save failed.
GroupBox {
    id: root
    objectName: "tokenSettingsSection"

    required property MainWindow app
    required property color foreground

    title: "AI Token 设置"
    Accessible.name: title

    Column {
        width: root.availableWidth
        padding: 5
        spacing: 6

        Item {
            // The token row, with its padding of 8.
            width: parent.width - 10
            height: tokenRow.implicitHeight + 16

            RowLayout {
                id: tokenRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 6

                Label {
                    text: "Token:"
                    color: root.foreground
                }
                TextField {
                    objectName: "tokenField"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 160
                    Layout.minimumHeight: 34
                    placeholderText: "请输入 API Token..."
                    text: root.app.token_text
                    echoMode: root.app.token_flag ? TextInput.Normal : TextInput.Password
                    onTextEdited: root.app.token_text = text
                    Accessible.name: "Token:"
                    Accessible.description: placeholderText
                }
                CheckBox {
                    objectName: "tokenShowToggle"
                    text: "显示"
                    checked: root.app.token_flag
                    onToggled: root.app.token_flag = checked
                }
            }
        }
        DialogText {
            objectName: "tokenStatus"
            font.pixelSize: 13
            text: root.app.token_configured ? "● Token 已配置" : "○ 未配置 Token"
            color: root.app.token_configured ? "#00AA00" : "#888888"
        }
        DialogText {
            objectName: "tokenError"
            width: parent.width - 10
            visible: text.length > 0
            wrapMode: Text.Wrap
            font.pixelSize: 13
            text: root.app.token_error_text
            color: "#C62828"
        }
    }
}
