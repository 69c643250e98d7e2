import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal

// A titled section of the form: the title line above a padded content column, no frame.
GroupBox {
    id: root

    default property alias items: column.data
    property alias contentSpacing: column.spacing
    readonly property color foreground: Universal.theme === Universal.Dark ? "#FFFFFFFF"
                                                                            : "#E6000000"

    leftPadding: 0
    rightPadding: 0
    bottomPadding: 8
    topPadding: 16 + titleLabel.implicitHeight + 8

    label: Label {
        id: titleLabel
        y: 16
        width: root.width
        text: root.title
        color: root.foreground
        font.pixelSize: Math.round(root.font.pixelSize * 1.0766)
        font.weight: 600
    }
    background: null

    Column {
        id: column
        width: root.availableWidth
        padding: 5
        spacing: 8
    }
}
