import QtQuick

// The web console: one view per page, both kept, the one in front shown (`host`:
// WebConsoleHost). Leaving a page and coming back shows it as the user left it.
Item {
    id: root

    required property QtObject host

    visible: host.shown

    ConsolePageView {
        anchors.fill: parent
        host: root.host
        page: 0
        objectName: "webConsoleSeoPage"
    }
    // The protection page's view is made when that page first comes to the front (each view
    // runs a page process of its own), then kept.
    Loader {
        property bool made: false

        anchors.fill: parent
        active: made || root.host.currentPage === 1
        onLoaded: made = true
        sourceComponent: ConsolePageView {
            host: root.host
            page: 1
            objectName: "webConsoleOpsPage"
        }
    }
}
