import QtQuick
import QtQuick.Controls
import Velmora

// Where the token comes from: the maker's site, with a link to it.
GroupBox {
    id: root
    objectName: "tokenHelpSection"

    required property MainWindow app
    required property color foreground

    title: "AI Token 获取说明"
    Accessible.name: title

    Column {
        width: root.availableWidth
        padding: 5
        spacing: 3

        DialogText {
            font.pixelSize: 12
            color: root.foreground
            text: "1.访问 " + SiteAddresses.maker_host + "\n2.点击右上角 扫码登录 \n3.点击头像-用户中心 复制 Token"
        }
        DialogLink {
            objectName: "makerSiteLink"
            text: "   ↗ 打开 " + SiteAddresses.maker_host
            onActivated: root.app.open_in_browser(SiteAddresses.maker_home_url)
        }
    }
}
