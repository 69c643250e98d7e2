import QtQuick
import QtQuick.Controls
import Velmora

// How to install the article-sync extension by hand.
DialogOverlay {
    id: root
    objectName: "extensionInstallPrompt"

    required property MainWindow app

    cardWidth: 480
    cardHeight: 280
    onDismissed: app.extension_remind_later()

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        DialogText {
            text: "安装文章同步助手"
            font.pixelSize: 18
            font.weight: 700
            color: root.foreground
        }
        DialogRule {
            width: parent.width
        }
        DialogText {
            text: "检测到文章同步助手扩展未安装。\n请按以下步骤手动安装（无需访问谷歌商店）：\n1. 点击下方「打开扩展目录」按钮\n2. 在 Chrome 地址栏输入 chrome://extensions 并回车\n3. 打开右上角「开发者模式」开关\n4. 点击「加载已解压的扩展程序」，选择刚才打开的目录"
            font.pixelSize: 13
            color: "#555555"
        }
        DialogRule {
            width: parent.width
        }
        DialogButtonRow {
            Button {
                objectName: "extensionLaterButton"
                text: "稍后提醒"
                onClicked: root.app.extension_remind_later()
            }
            Button {
                objectName: "openExtensionFolderButton"
                text: "打开扩展目录"
                onClicked: root.app.open_extension_folder()
            }
        }
    }
}
