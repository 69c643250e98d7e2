import QtQuick
import Velmora

// The thin bar of a running upload; it shows at least 2 % so that a new bar is seen.
Rectangle {
    id: track
    objectName: "uploadProgressBar"

    required property MainWindow app

    implicitHeight: 6
    color: "#e5e7eb"

    Rectangle {
        objectName: "uploadProgressFill"
        width: Math.max(track.app.upload_progress / 100, 0.02) * track.width
        height: 6
        color: "#3b82f6"
    }
}
