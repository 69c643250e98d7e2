import QtQuick

// A link line: a click area as wide as its text that reports `activated`.
Item {
    id: root

    property alias text: label.text
    signal activated()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Link
    Accessible.name: label.text
    Accessible.onPressAction: root.activated()

    Text {
        id: label
        font.pixelSize: 12
        font.weight: 500
        color: "#3A7BD5"
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated()
    }
}
