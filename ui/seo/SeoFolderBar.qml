import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The input and output folders of the one-click tab and the button that scans, then runs.
Control {
    id: root
    objectName: "seoFolderBar"

    required property MainWindow app
    readonly property bool confirming: root.app.seo_step === 2

    // The two fields and the end cell share the spare width equally, the fields taking at
    // least 300 each while there is room: in a narrow window the end cell gives up its share
    // first, then the fields narrow, so the pickers and the action button stay in the window.
    readonly property real spareWidth: availableWidth - row.spacing * 7 - inputLabel.implicitWidth
                                       - outputLabel.implicitWidth - inputPicker.implicitWidth
                                       - outputPicker.implicitWidth - actionButton.implicitWidth
    readonly property real fieldWidth: Math.max(Math.min(300, spareWidth / 2), spareWidth / 3)

    Layout.fillWidth: true
    Layout.minimumHeight: 56
    Layout.maximumHeight: 56
    implicitHeight: 56
    padding: 8
    font.pixelSize: 13
    background: null

    contentItem: RowLayout {
        id: row
        spacing: 10

        Label {
            id: inputLabel
            Layout.preferredHeight: 40
            verticalAlignment: Text.AlignVCenter
            text: "输入目录:"
        }
        TextField {
            objectName: "inputField"
            Layout.preferredWidth: root.fieldWidth
            Layout.preferredHeight: 40
            text: root.app.input_dir
            onTextEdited: root.app.input_dir = text
        }
        Button {
            id: inputPicker
            objectName: "inputPicker"
            Layout.preferredHeight: 40
            text: "选择..."
            onClicked: root.app.choose_input_dir()
        }
        Label {
            id: outputLabel
            Layout.preferredHeight: 40
            verticalAlignment: Text.AlignVCenter
            text: "输出目录:"
        }
        TextField {
            objectName: "outputField"
            Layout.preferredWidth: root.fieldWidth
            Layout.preferredHeight: 40
            text: root.app.output_dir
            onTextEdited: root.app.output_dir = text
        }
        Button {
            id: outputPicker
            objectName: "outputPicker"
            Layout.preferredHeight: 40
            text: "选择..."
            onClicked: root.app.choose_output_dir()
        }
        Button {
            id: actionButton
            objectName: "actionButton"
            Layout.preferredHeight: 40
            text: root.app.action_button_text
            highlighted: root.confirming
            enabled: !root.app.optimize_busy && root.app.input_dir !== ""
                     && (!root.confirming || root.app.output_dir !== "")
            onClicked: root.confirming ? root.app.start_optimization()
                                       : root.app.scan_files()
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: Math.max(0, root.spareWidth - 2 * root.fieldWidth)
        }
    }
}
