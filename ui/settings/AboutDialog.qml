import QtQuick
import QtQuick.Controls
import Velmora

// The About box: name, home page, version, the start-up check switch, and what "检查更新"
// found, in a line that the box grows by while it shows.
DialogOverlay {
    id: root
    objectName: "aboutDialog"

    required property MainWindow app

    cardWidth: 420
    cardHeight: 380 + (outcome.visible ? outcome.height + column.spacing : 0)
    onDismissed: app.close_about()

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        DialogText {
            text: "关于 Velmora"
            font.pixelSize: 20
            font.weight: 700
            color: root.foreground
        }
        DialogRule {
            width: parent.width
        }
        DialogText {
            text: "主页：" + SiteAddresses.maker_host
            font.pixelSize: 14
            color: root.foreground
        }
        DialogText {
            objectName: "versionLine"
            text: "版本：v" + root.app.app_version
            font.pixelSize: 14
            color: root.foreground
        }
        DialogRule {
            width: parent.width
        }
        DialogText {
            text: "Velmora\n带图形界面的原生桌面工具\n单文件、零依赖、跨平台、纯本地处理\n一键优化web站点"
            font.pixelSize: 13
            color: root.foreground
        }
        DialogRule {
            width: parent.width
        }
        CheckBox {
            objectName: "startupCheckBox"
            width: 372
            height: 24
            padding: 0
            text: "启动时自动检查更新"
            checked: root.app.check_update_on_startup
            onToggled: root.app.check_update_on_startup = checked
        }
        DialogButtonRow {
            Button {
                objectName: "checkUpdateButton"
                text: "检查更新"
                onClicked: root.app.check_update()
            }
            Button {
                objectName: "homePageButton"
                text: "访问主页"
                onClicked: root.app.open_in_browser(SiteAddresses.maker_home_url)
            }
            Button {
                objectName: "closeAboutButton"
                text: "关闭"
                onClicked: root.app.close_about()
            }
        }
        DialogText {
            id: outcome
            objectName: "updateCheckLine"
            width: parent.width
            visible: text.length > 0
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            text: root.app.update_check_text
            color: text.startsWith("检查失败") ? "#C62828" : "#555555"
        }
    }
}
