import QtQuick
import QtQuick.Controls
import Velmora

// Offers the download page of a newly published version.
DialogOverlay {
    id: root
    objectName: "updatePrompt"

    required property MainWindow app

    cardWidth: 380
    cardHeight: 180
    onDismissed: app.update_remind_later()

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 15

        DialogText {
            objectName: "updateMessage"
            width: parent.width
            wrapMode: Text.Wrap
            text: "发现新版本 " + root.app.new_version + "，是否前往下载？"
            font.pixelSize: 14
            color: root.foreground
        }
        Row {
            // Two buttons sharing the row equally, 15 px apart with 8 px at both ends.
            id: buttons
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            spacing: 15
            readonly property real buttonWidth: (width - leftPadding - rightPadding - spacing) / 2

            Button {
                objectName: "remindLaterButton"
                width: buttons.buttonWidth
                text: "以后提醒"
                onClicked: root.app.update_remind_later()
            }
            Button {
                objectName: "updateNowButton"
                width: buttons.buttonWidth
                text: "立即更新"
                onClicked: root.app.update_now()
            }
        }
    }
}
