import QtQuick
import QtQuick.Controls
import QtWebEngine
import Velmora

// A page's alert, confirm or prompt as the program's own dialog over the page that asked: the
// title "提示" or "确认", the page's message, "确定" and, for confirm and prompt, "取消". Enter
// accepts, Esc cancels, a click on the dimmed backdrop counts as "取消" (for an alert, as
// "确定"); while it is open the keyboard stays in it and the page waits for the answer.
Item {
    id: root

    // The engine's request (JavaScriptDialogRequest) while the dialog is open.
    property var request: null
    readonly property bool open: request !== null
    readonly property bool asksYesNo: open && request.type !== JavaScriptDialogRequest.DialogTypeAlert
    readonly property bool asksText: open && request.type === JavaScriptDialogRequest.DialogTypePrompt

    signal closed()

    function show(next) {
        request = next;
    }

    // Answers the page and closes.
    function finish(accepted) {
        const answered = request;
        if (answered === null) {
            return;
        }
        const text = layer.item ? layer.item.inputText : "";
        request = null;
        if (!accepted) {
            answered.dialogReject();
        } else if (answered.type === JavaScriptDialogRequest.DialogTypePrompt) {
            answered.dialogAccept(text);
        } else {
            answered.dialogAccept();
        }
        closed();
    }

    // Gives the keyboard back to the open dialog (its page is shown again).
    function takeFocus() {
        if (layer.item) {
            layer.item.takeFocus();
        }
    }

    // The page went away (reloaded, its process ended): nothing is left to answer.
    function abandon() {
        request = null;
    }

    Loader {
        id: layer
        anchors.fill: parent
        active: root.open
        // Once the dialog is in the window, where focus can go.
        onLoaded: item.takeFocus()
        sourceComponent: DialogOverlay {
            id: overlay
            objectName: "pageDialogLayer"

            readonly property string inputText: input.text
            // Title, field and buttons keep their height; the message scrolls when the page
            // area is too low for all of it.
            readonly property real fixedHeight: title.implicitHeight + buttons.implicitHeight
                                                + (input.visible ? input.implicitHeight + 14 : 0)
                                                + 2 * content.spacing
            readonly property real textHeight: Math.min(message.implicitHeight,
                                                        Math.max(40, root.height - 80 - fixedHeight))

            cardWidth: Math.min(440, root.width - 32)
            cardHeight: fixedHeight + textHeight + 48
            onDismissed: root.finish(!root.asksYesNo)

            Keys.onReturnPressed: root.finish(true)
            Keys.onEnterPressed: root.finish(true)
            Keys.onEscapePressed: root.finish(false)

            Column {
                id: content
                x: 24
                y: 24
                width: overlay.card.width - 48
                spacing: 14

                DialogText {
                    id: title
                    objectName: "pageDialogTitle"
                    text: root.open && root.request.type === JavaScriptDialogRequest.DialogTypeConfirm
                          ? "确认" : "提示"
                    font.pixelSize: 16
                    font.weight: 700
                    color: overlay.foreground
                }
                Flickable {
                    id: scroller
                    width: parent.width
                    height: overlay.textHeight
                    contentHeight: message.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    // Shown only when the message is longer than the room it has.
                    ScrollBar.vertical: ScrollBar {
                        policy: scroller.contentHeight > scroller.height + 1 ? ScrollBar.AlwaysOn
                                                                             : ScrollBar.AlwaysOff
                    }

                    DialogText {
                        id: message
                        objectName: "pageDialogText"
                        width: scroller.width - 12
                        text: root.open ? root.request.message : ""
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        lineHeight: 1.3
                        color: overlay.foreground
                    }
                }
                TextField {
                    id: input
                    objectName: "pageDialogInput"
                    width: parent.width
                    visible: root.asksText
                    text: root.request !== null
                          && root.request.type === JavaScriptDialogRequest.DialogTypePrompt
                          ? root.request.defaultText : ""
                    selectByMouse: true
                    onAccepted: root.finish(true)
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    spacing: 12

                    Button {
                        objectName: "pageDialogCancel"
                        visible: root.asksYesNo
                        text: "取消"
                        onClicked: root.finish(false)
                    }
                    Button {
                        id: acceptButton
                        objectName: "pageDialogAccept"
                        text: "确定"
                        highlighted: true
                        onClicked: root.finish(true)
                    }
                }
            }

            // The keyboard starts on the text field of a prompt, else on "确定". Read from the
            // request itself: the dialog loads while the bindings that follow it still update.
            function takeFocus() {
                if (root.request !== null
                        && root.request.type === JavaScriptDialogRequest.DialogTypePrompt) {
                    input.forceActiveFocus();
                    input.selectAll();
                } else {
                    acceptButton.forceActiveFocus();
                }
            }
        }
    }
}
