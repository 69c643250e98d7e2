import QtQuick

// One cell of the tab strip: the whole cell is clickable; it keeps no selection state.
Item {
    id: root

    required property string label
    signal clicked()

    implicitWidth: Math.max(80, labelText.implicitWidth)
    implicitHeight: 34

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    Rectangle {
        anchors.fill: parent
        color: touch.containsMouse ? "#D4D8E0" : "#ECEEF2"

        Text {
            id: labelText
            anchors.centerIn: parent
            text: root.label
            font.pixelSize: 14
            font.weight: 500
            color: touch.pressed ? "#1A56C7" : "#444444"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
