import QtQuick
import Velmora

// What the running optimisation is doing: the current item on one line, and a thin bar for
// the whole run.
Column {
    id: root
    objectName: "runProgress"

    required property MainWindow app

    width: 260
    spacing: 4

    Text {
        objectName: "progressText"
        width: parent.width
        text: root.app.optimize_progress_text
        elide: Text.ElideMiddle
        font.pixelSize: 12
        color: "#64748B"
    }

    Rectangle {
        objectName: "progressTrack"
        width: parent.width
        height: 4
        radius: 2
        color: "#DBEAFE"

        Rectangle {
            objectName: "progressFill"
            width: parent.width * Math.max(0, Math.min(1, root.app.optimize_progress))
            height: parent.height
            radius: 2
            color: "#3B82F6"
        }
    }
}
