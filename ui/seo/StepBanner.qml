import QtQuick
import QtQuick.Layouts

// One fixed sentence in a coloured banner of the step column.
AccentRow {
    id: root

    property alias message: label.text
    property alias messageColor: label.color
    property alias messageSize: label.font.pixelSize
    property alias messageWeight: label.font.weight

    Text {
        id: label
        objectName: "bannerMessage"
        Layout.fillWidth: true
        Layout.preferredHeight: 26
        verticalAlignment: Text.AlignVCenter
    }
}
