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
    // runs a page process of its own), then kept. Set from outside the loader's own binding:
    // a loader that marks itself made when it loads would re-evaluate its `active` in a loop.
    Loader {
        id: opsHolder

        anchors.fill: parent
        active: false
        sourceComponent: ConsolePageView {
            host: root.host
            page: 1
            objectName: "webConsoleOpsPage"
        }
    }
    Connections {
        target: root.host
        function onCurrentPageChanged() {
            if (root.host.currentPage === 1)
                opsHolder.active = true;
        }
    }
    Component.onCompleted: {
        if (root.host.currentPage === 1)
            opsHolder.active = true;
    }
}
