import QtQuick

// The buttons of a dialog in one centred row, 15 px apart with 8 px at both ends.
Row {
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    leftPadding: 8
    rightPadding: 8
    spacing: 15
}
