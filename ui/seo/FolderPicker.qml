import QtQuick
import QtQuick.Dialogs
import Velmora

// The folder dialog behind the folder bar's "选择..." buttons; reports to its request.
FolderDialog {
    required property FolderPickRequest request

    onAccepted: request.finish(selectedFolder)
    onRejected: request.cancel()
}
