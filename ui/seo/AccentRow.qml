import QtQuick
import QtQuick.Layouts

// A rounded, coloured row that starts with a thin accent bar; the children follow the bar.
Rectangle {
    id: root

    property color accent
    default property alias content: row.data

    implicitWidth: 260
    implicitHeight: 38
    radius: 6

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 6
        spacing: 8

        Rectangle {
            Layout.preferredWidth: 3
            Layout.fillHeight: true
            radius: 2
            color: root.accent
        }
    }
}
