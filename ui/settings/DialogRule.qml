import QtQuick

// The thin rule between the rows of a dialog.
Rectangle {
    height: 1
    color: "#dddddd"
}
