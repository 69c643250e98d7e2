import QtQuick
import QtQuick.Layouts

// One row of the result step: a title on the left, its value at the right end.
AccentRow {
    id: root

    property string title
    property string value
    property color textColor

    Text {
        Layout.preferredHeight: 26
        verticalAlignment: Text.AlignVCenter
        text: root.title
        color: root.textColor
        font.pixelSize: 12
        font.weight: 600
    }
    Item {
        Layout.fillWidth: true
    }
    Text {
        objectName: "resultValue"
        Layout.preferredHeight: 26
        verticalAlignment: Text.AlignVCenter
        text: root.value
        color: root.textColor
        font.pixelSize: 12
    }
}
