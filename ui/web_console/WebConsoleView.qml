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
    ConsolePageView {
        anchors.fill: parent
        host: root.host
        page: 1
        objectName: "webConsoleOpsPage"
    }
}
