import QtQuick
import QtQuick.Controls.Universal

// A layer over the whole window: a dimmed backdrop that takes every click, hover and wheel
// turn (a click on it is `dismissed`), and a white card centred by position, cut off when the
// window is smaller. Keyboard focus stays inside while it is open; no key closes it.
FocusScope {
    id: root

    signal dismissed()

    property int cardWidth: 400
    property int cardHeight: 300
    readonly property alias card: card
    default property alias content: card.data
    // The cards are white in either scheme: dark text on the light theme.
    readonly property color foreground: "#E6000000"

    // Marks the layer for the layers above it.
    readonly property bool dialogOverlay: true
    property Item lastFocused: null

    Component.onCompleted: forceActiveFocus()

    function contains_item(item) {
        for (let at = item; at; at = at.parent) {
            if (at === root) {
                return true;
            }
        }
        return false;
    }

    function in_other_overlay(item) {
        for (let at = item; at; at = at.parent) {
            if (at !== root && at.dialogOverlay === true) {
                return true;
            }
        }
        return false;
    }

    // Moves the focus to the next control of this layer from `item` on.
    function focus_next_inside(item, forward) {
        for (let step = 0; step < 1000 && item; ++step) {
            item = item.nextItemInFocusChain(forward);
            if (item && item !== root && contains_item(item)) {
                item.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                return;
            }
        }
    }

    // Tab and Backtab go round this layer's controls: focus that moved out of it (and not
    // into a layer above it) comes back at the other end.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const current = root.Window.activeFocusItem;
            if (!current || root.contains_item(current)) {
                root.lastFocused = current;
                return;
            }
            if (root.in_other_overlay(current)) {
                return;
            }
            const forward = !root.lastFocused
                || root.lastFocused.nextItemInFocusChain(true) === current;
            root.focus_next_inside(current, forward);
        }
    }

    // Keys that no control took end here: none closes the layer or reaches the window.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
            focus_next_inside(root, event.key === Qt.Key_Tab
                              && !(event.modifiers & Qt.ShiftModifier));
        }
        event.accepted = true;
    }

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
        width: root.cardWidth
        height: root.cardHeight
        color: "#FFFFFF"
        border.width: 1
        border.color: "#888888"
        radius: 8
        Universal.theme: Universal.Light
        Universal.foreground: root.foreground

        // Clicks, hover and wheel turns on the card never reach the backdrop or the window.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }
}
