import QtQuick
import QtQuick.Layouts

// The empty first cell of a file row: it pushes the check box and the name 24 px right of a
// folder row's.
Item {
    objectName: "fileRowIndent"
    implicitWidth: 20
    Layout.minimumWidth: 20
    Layout.maximumWidth: 20
}
