import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal as Fluent
import QtQuick.Layouts
import Velmora

// The body of the one-click tab: the option form, the processing log and the step panels.
Control {
    id: root
    objectName: "seoPage"

    required property MainWindow app
    readonly property int step: root.app.seo_step

    // 240 + 200 + 280 for the columns, 2 x 8 between them, 8 around.
    Layout.minimumWidth: 752
    Layout.fillWidth: true
    Layout.fillHeight: true
    implicitWidth: 752
    padding: 8
    font.pixelSize: 13
    background: null

    contentItem: Item {
        Flickable {
            id: formColumn
            objectName: "formColumn"
            width: 240
            height: parent.height
            clip: true
            contentWidth: width
            contentHeight: form.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            // Shown for good while the groups are taller than the window, so the cut-off notes
            // are plainly reachable.
            ScrollBar.vertical: ScrollBar {
                policy: formColumn.contentHeight > formColumn.height ? ScrollBar.AlwaysOn
                                                                     : ScrollBar.AsNeeded
            }

            // The groups share the height beyond what they ask for equally; when the window
            // is too low for them the column scrolls instead of clipping the notes.
            readonly property real spareHeight: Math.max(
                0, height - 2 * form.padding - 2 * form.spacing - imageSection.implicitHeight
                - seoSection.implicitHeight - scoreSection.implicitHeight)

            Column {
                id: form
                padding: 10
                spacing: 10

                ImageSettingsSection {
                    id: imageSection
                    app: root.app
                    width: 220
                    height: implicitHeight + formColumn.spareHeight / 3
                }
                SeoFeaturesSection {
                    id: seoSection
                    app: root.app
                    width: 220
                    height: implicitHeight + formColumn.spareHeight / 3
                }
                ScoreRulesSection {
                    id: scoreSection
                    width: 220
                    height: implicitHeight + formColumn.spareHeight / 3
                }
            }
        }

        Item {
            id: logColumn
            objectName: "logColumn"
            x: 240 + 8
            width: parent.width - 240 - 280 - 2 * 8
            height: parent.height

            Label {
                id: logLabel
                x: 10
                y: 10
                text: "处理日志:"
                font.weight: 600
            }
            // The log as a text area shows it, drawn as a list of lines: only the lines in
            // view have items, so however often and long the runs are, what is drawn (and the
            // graphics memory it takes) stays what fits in the area.
            ScrollView {
                id: logFrame
                objectName: "logFrame"
                x: 10
                y: logLabel.y + logLabel.height + 8
                width: parent.width - 20
                height: Math.max(0, parent.height - y - 10)
                // The text area's frame and padding.
                leftPadding: 12
                topPadding: 5
                rightPadding: 8
                bottomPadding: 7
                background: Rectangle {
                    border.width: 2
                    border.color: logArea.activeFocus ? logFrame.Fluent.Universal.accent
                                  : logFrame.hovered ? logFrame.Fluent.Universal.baseMediumColor
                                  : logFrame.Fluent.Universal.chromeDisabledLowColor
                    color: logFrame.Fluent.Universal.background
                }

                ListView {
                    id: logArea
                    objectName: "logArea"
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: LogLines {
                        id: logLines
                    }
                    // Each line can be selected and copied, as in a text area.
                    delegate: TextEdit {
                        required property string line
                        objectName: "logLine"
                        width: logArea.width
                        text: line
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 12
                        color: logFrame.Fluent.Universal.foreground
                        selectionColor: logFrame.Fluent.Universal.accent
                        selectedTextColor: logFrame.Fluent.Universal.chromeWhiteColor
                    }
                    Component.onCompleted: logLines.show(root.app.log_text)

                    // A run reports many lines a second: a change shows at once, and further
                    // changes within the next tenth of a second are shown together after it.
                    Timer {
                        id: logRefresh
                        property bool pending: false
                        interval: 100
                        onTriggered: {
                            if (pending) {
                                pending = false;
                                logLines.show(root.app.log_text);
                                start();
                            }
                        }
                    }
                    Connections {
                        target: root.app
                        function onLog_text_changed() {
                            if (logRefresh.running) {
                                logRefresh.pending = true;
                            } else {
                                logLines.show(root.app.log_text);
                                logRefresh.start();
                            }
                        }
                    }
                }
            }
        }

        // The panels of the step; when the window is too low for them (a long deploy message
        // under the result), the column scrolls instead of cutting them off.
        Flickable {
            id: stepArea
            objectName: "stepArea"
            x: parent.width - 280
            width: 280
            height: parent.height
            clip: true
            contentWidth: width
            contentHeight: stepColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            // Shown only while the panels overflow, so no bar flashes up as the step changes.
            ScrollBar.vertical: ScrollBar {
                policy: stepArea.contentHeight > stepArea.height ? ScrollBar.AlwaysOn
                                                                 : ScrollBar.AlwaysOff
            }

            Column {
                id: stepColumn
                objectName: "stepColumn"
                width: 280
                padding: 10
                spacing: 8

                Loader {
                    active: root.step === 2
                    visible: active
                    sourceComponent: ConfirmStepPanel {
                        app: root.app
                    }
                }
                Loader {
                    active: root.step === 3
                    visible: active
                    // The banner, and under it what the run is doing.
                    sourceComponent: Column {
                        objectName: "processingStep"
                        spacing: 8

                        ProcessingStepPanel {}
                        RunProgress {
                            app: root.app
                        }
                    }
                }
                Loader {
                    active: root.step === 4
                    visible: active
                    sourceComponent: ResultStepPanel {
                        app: root.app
                    }
                }
                Loader {
                    active: root.step < 2
                    visible: active
                    sourceComponent: StartStepPanel {}
                }
                Loader {
                    active: root.step === 4
                    visible: active
                    sourceComponent: SyncStepButton {
                        app: root.app
                    }
                }
                Loader {
                    active: root.step === 4
                    visible: active
                    sourceComponent: DeployStepPanel {
                        app: root.app
                    }
                }
            }
        }
    }
}
