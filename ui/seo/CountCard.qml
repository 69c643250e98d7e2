import QtQuick
import QtQuick.Layouts

// One counter of the confirm step: the number, then what it counts.
AccentRow {
    id: root

    property int value
    property string label
    property color valueColor
    property color labelColor

    Text {
        objectName: "cardValue"
        Layout.preferredHeight: 26
        verticalAlignment: Text.AlignVCenter
        text: root.value
        color: root.valueColor
        font.pixelSize: 22
        font.weight: 800
    }
    Text {
        objectName: "cardLabel"
        Layout.fillWidth: true
        Layout.preferredHeight: 26
        verticalAlignment: Text.AlignVCenter
        text: root.label
        color: root.labelColor
        font.pixelSize: 12
        font.weight: 500
    }
}
