import QtQuick
import QtQuick.Controls.Universal
import Velmora

// A layer over the whole window (a ModalLayer: nothing below takes the pointer or the focus):
// a dimmed backdrop whose left click is `dismissed`, and a white card centred by position, in a
// smaller window as large as the window allows less a margin (a card whose content may not fit
// scrolls it). No key closes it or reaches the window.
ModalLayer {
    id: root

    signal dismissed()

    property int cardWidth: 400
    property int cardHeight: 300
    readonly property alias card: card
    default property alias content: card.data
    // The cards are white in either scheme: dark text on the light theme.
    readonly property color foreground: "#E6000000"

    // Keys that no control took end here.
    Keys.onPressed: event => event.accepted = true

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onClicked: mouse => {
            if (mouse.button === Qt.LeftButton) {
                root.dismissed();
            }
        }
        onWheel: wheel => wheel.accepted = true

        Rectangle {
            anchors.fill: parent
            color: "#44000000"
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
        width: Math.min(root.cardWidth, root.width - 16)
        height: Math.min(root.cardHeight, root.height - 16)
        color: "#FFFFFF"
        border.width: 1
        border.color: "#888888"
        radius: 8
        Universal.theme: Universal.Light
        Universal.foreground: root.foreground

        // Clicks, hover and wheel turns on the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }
}
