import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal as Fluent
import QtQuick.Layouts
import Velmora

// The main window's frame: the tab strip, the accent line, and seven holders whose
// components exist only while their MainWindow property says so.
ApplicationWindow {
    id: root

    required property MainWindow app
    required property bool darkScheme
    // The web console's view host; the program sets it when the view is first needed.
    property QtObject webConsoleHost: null
    // Why the web console's view cannot be made, when it cannot; shown in its place.
    property string webConsoleNotice: ""

    title: "Velmora"
    width: 1200
    height: 800
    // What the content needs: the one-click page's three columns side by side, and the rows of
    // the compare-and-upload window above a list of a few lines. Lower or narrower, a button or
    // a status would lie outside the window. The form, the step panels and the lists scroll.
    minimumWidth: 752
    minimumHeight: 520
    maximumWidth: 3840
    maximumHeight: 2160

    Fluent.Universal.theme: darkScheme ? Fluent.Universal.Dark : Fluent.Universal.Light
    Fluent.Universal.foreground: darkScheme ? "#FFFFFFFF" : "#E6000000"
    background: Rectangle {
        color: root.darkScheme ? "#1C1C1C" : "#FAFAFA"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "tabStrip"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            Layout.minimumHeight: 34
            Layout.maximumHeight: 34
            color: "#ECEEF2"

            RowLayout {
                anchors.fill: parent
                spacing: 0

                TabButton {
                    objectName: "tabNative"
                    label: "一键SEO"
                    onClicked: root.app.open_native_page()
                }
                TabButton {
                    objectName: "tabSeoWeb"
                    label: "SEO/GEO 增强"
                    onClicked: root.app.open_seo_web_page()
                }
                TabButton {
                    objectName: "tabOps"
                    label: "智能防护"
                    onClicked: root.app.open_ops_page()
                }
                TabButton {
                    objectName: "tabConfig"
                    label: "智能配置"
                    onClicked: root.app.show_config_page()
                }
                TabButton {
                    objectName: "tabAbout"
                    label: "关于"
                    onClicked: root.app.show_about()
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            objectName: "accentLine"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            Layout.minimumHeight: 2
            Layout.maximumHeight: 2
            color: "#3A7BD5"
        }

        // Holder 0: SeoFolderBar, at its own height.
        Loader {
            id: folderBarHolder
            objectName: "holder0"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: root.app.current_page === 0
            sourceComponent: SeoFolderBar {
                app: root.app
            }
        }

        // Holder 1: SeoPage, in the remaining height.
        Loader {
            id: seoPageHolder
            objectName: "holder1"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            active: root.app.current_page === 0
            sourceComponent: SeoPage {
                app: root.app
            }
        }
    }

    // The web console's view, below the tab strip and under the overlays; made on first need
    // and kept.
    Loader {
        objectName: "webConsoleHolder"
        x: 0
        y: 34
        width: parent.width
        height: Math.max(parent.height - 34, 0)
        active: root.webConsoleHost !== null
        sourceComponent: WebConsoleView {
            host: root.webConsoleHost
        }
    }

    // The console's place while one of its tabs is chosen but its view cannot be made.
    Pane {
        objectName: "webConsoleNotice"
        x: 0
        y: 36
        width: parent.width
        height: Math.max(parent.height - 36, 0)
        visible: root.webConsoleNotice !== "" && root.webConsoleHost === null
                 && root.app.current_page !== 0
        padding: 32
        background: null

        Label {
            objectName: "webConsoleNoticeText"
            width: Math.min(parent.width, 720)
            text: root.webConsoleNotice
            wrapMode: Text.Wrap
            font.pixelSize: 14
            lineHeight: 1.3
        }
    }

    // Holders 2 to 6: overlays over the whole window, each above the ones before it.
    Loader {
        objectName: "holder2"
        anchors.fill: parent
        active: root.app.config_page_visible
        sourceComponent: SmartConfigPage {
            app: root.app
        }
    }
    Loader {
        objectName: "holder3"
        anchors.fill: parent
        active: root.app.about_visible
        sourceComponent: AboutDialog {
            app: root.app
        }
    }
    Loader {
        objectName: "holder4"
        anchors.fill: parent
        active: root.app.update_prompt_visible
        sourceComponent: UpdatePrompt {
            app: root.app
        }
    }
    Loader {
        objectName: "holder5"
        anchors.fill: parent
        active: root.app.extension_prompt_visible
        sourceComponent: ExtensionInstallPrompt {
            app: root.app
        }
    }
    Loader {
        objectName: "holder6"
        anchors.fill: parent
        active: root.app.sync_window_visible
        sourceComponent: FileSyncWindow {
            app: root.app
        }
    }
}
