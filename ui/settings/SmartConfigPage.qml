import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The settings page "智能配置": the service token and two help sections, over the whole window.
DialogOverlay {
    id: root
    objectName: "smartConfigPage"

    required property MainWindow app

    cardWidth: 520
    cardHeight: 600
    onDismissed: app.close_config_page()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6

        DialogText {
            Layout.preferredWidth: 488
            text: "智能配置"
            font.pixelSize: 20
            font.weight: 700
            color: root.foreground
        }

        ScrollView {
            id: scroll
            objectName: "configScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            // Content that does not fit shows its bar, beside it rather than over it.
            readonly property bool overflows: sections.implicitHeight > availableHeight
            readonly property real visibleWidth:
                availableWidth - (overflows ? ScrollBar.vertical.width : 0)
            contentWidth: visibleWidth
            clip: true
            ScrollBar.vertical.policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            Column {
                id: sections
                width: scroll.visibleWidth
                padding: 8
                spacing: 6

                TokenSettingsSection {
                    width: scroll.visibleWidth - 16
                    app: root.app
                    foreground: root.foreground
                }
                TokenHelpSection {
                    width: scroll.visibleWidth - 16
                    app: root.app
                    foreground: root.foreground
                }
                ArticleSyncHelpSection {
                    width: scroll.visibleWidth - 16
                    app: root.app
                    foreground: root.foreground
                }
            }
        }

        Row {
            padding: 8
            spacing: 10

            Button {
                objectName: "cancelButton"
                text: "取消"
                onClicked: root.app.close_config_page()
            }
            Button {
                objectName: "saveButton"
                text: "保存"
                onClicked: root.app.save_token(root.app.token_text, root.app.token_flag)
            }
        }
    }
}
