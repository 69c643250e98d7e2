import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal as Fluent
import QtQuick.Layouts
import Velmora

// One row of the file tree: a folder row (empty path) folds on a click and ticks all its
// files with its box; a file row ticks its file either way. The row keeps no state: every
// change of the tree replaces the model, and with it the rows.
Item {
    id: row
    objectName: "fileRow"

    required property MainWindow app
    required property int index
    required property string path
    required property string label
    required property bool checked
    readonly property bool folder: row.path === ""

    implicitHeight: 28

    Rectangle {
        objectName: "fileRowBackground"
        x: 8
        width: row.width - 16
        height: 28
        color: touch.containsMouse ? "#f0f4ff" : "#ffffff"

        MouseArea {
            id: touch
            objectName: "fileRowTouch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.folder ? row.app.toggle_folder(row.label)
                                  : row.app.toggle_file_selection(row.path)
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 5
            spacing: 4

            Loader {
                active: !row.folder
                visible: active
                Layout.minimumWidth: 20
                Layout.maximumWidth: 20
                Layout.fillHeight: true
                sourceComponent: FileRowIndent {}
            }
            CheckBox {
                objectName: "fileRowCheck"
                Layout.maximumHeight: 18
                Layout.fillHeight: true
                padding: 0
                checked: row.checked
                Accessible.name: ""
                onToggled: row.folder ? row.app.toggle_folder_selection(row.label)
                                      : row.app.toggle_file_selection(row.path)
            }
            Text {
                objectName: "fileRowLabel"
                Layout.fillWidth: true
                Layout.preferredHeight: 18
                verticalAlignment: Text.AlignVCenter
                text: row.label
                font.pixelSize: 13
                color: Fluent.Universal.foreground
                wrapMode: Text.NoWrap
                elide: Text.ElideNone
                Accessible.role: Accessible.StaticText
                Accessible.name: row.label
            }
        }
    }
}
