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
    Text {
        objectName: "resultValue"
        // Long sizes ("1023.9 MB → 1023.9 MB…") would run past the row: shrink them to fit.
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: implicitWidth
        Layout.preferredHeight: 26
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8
        text: root.value
        color: root.textColor
        font.pixelSize: 12
    }
}
