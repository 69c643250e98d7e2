import QtQuick
import QtQuick.Controls
import Velmora

// How the article-sync browser extension is installed and used, with a link to its site.
GroupBox {
    id: root
    objectName: "articleSyncHelpSection"

    required property MainWindow app
    required property color foreground

    title: "文章同步助手 使用说明"
    Accessible.name: title

    Column {
        width: root.availableWidth
        padding: 5
        spacing: 4

        DialogText {
            font.pixelSize: 12
            color: root.foreground
            text: "1. 在 QQ浏览器/Chrome 中安装「文章同步助手」扩展"
        }
        DialogLink {
            objectName: "extensionSiteLink"
            text: "   ↗ 打开 " + SiteAddresses.extension_host + " 下载"
            onActivated: root.app.open_in_browser(SiteAddresses.extension_home_url)
        }
        DialogText {
            font.pixelSize: 12
            color: root.foreground
            text: "2. 在浏览器中打开任意文章页面，点击扩展图标即可使用"
        }
        DialogText {
            font.pixelSize: 12
            color: root.foreground
            text: "3. 点击「去浏览器同步」后，扩展会自动检测页面中的文章内容"
        }
    }
}
