import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal as Fluent
import QtQuick.Layouts
import Velmora

// "文件对比与上传": the compare-and-upload window over the whole main window. It shows window
// properties, edits the five bound ones and invokes callbacks; it holds nothing of its own.
// While it is open nothing below it takes a click, a wheel turn, a hover or the keyboard.
ModalLayer {
    id: root
    objectName: "fileSyncWindow"

    required property MainWindow app
    readonly property bool connected: root.app.ssh_connected
    readonly property bool acting: root.app.sync_busy || root.app.sync_uploading

    // The panel is white whatever the window's scheme.
    Fluent.Universal.theme: Fluent.Universal.Light
    Fluent.Universal.foreground: "#E6000000"

    Rectangle {
        objectName: "syncBackdrop"
        anchors.fill: parent
        color: "#66000000"
    }

    // 900 × 640 and centred; in a smaller window as large as the window allows less a margin,
    // the list taking what the rows leave, so that every control stays inside the window.
    Rectangle {
        id: panel
        objectName: "syncPanel"
        readonly property int margin: 8
        width: Math.min(900, root.width - 2 * margin)
        height: Math.min(640, root.height - 2 * margin)
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
        color: "#ffffff"

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8

            // Header: title and "关闭".
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: header.implicitHeight + 28

                RowLayout {
                    id: header
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8

                    Text {
                        Layout.fillHeight: true
                        verticalAlignment: Text.AlignVCenter
                        text: "文件对比与上传"
                        font.pixelSize: 15
                        font.weight: 700
                        color: Fluent.Universal.foreground
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "syncCloseButton"
                        Layout.fillHeight: true
                        text: "关闭"
                        onClicked: root.app.close_sync_window()
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                Layout.maximumHeight: 1
                color: "#e0e0e0"
            }

            // Body.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    id: body
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 10

                    // SSH row: profile, state, connect or disconnect, settings.
                    Item {
                        objectName: "sshRow"
                        Layout.fillWidth: true
                        Layout.preferredHeight: sshRow.implicitHeight + 16

                        RowLayout {
                            id: sshRow
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 8

                            Text {
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: "SSH"
                                font.pixelSize: 13
                                font.weight: 600
                                color: "#333333"
                            }
                            Button {
                                objectName: "previousProfileButton"
                                Layout.fillHeight: true
                                text: "上一条"
                                enabled: root.app.ssh_profile_index >= 0
                                onClicked: root.app.select_ssh_profile(-1)
                            }
                            // A long name or address is shortened in a narrow window.
                            Text {
                                objectName: "profileLabel"
                                Layout.fillHeight: true
                                Layout.fillWidth: true
                                Layout.minimumWidth: Math.min(implicitWidth, 48)
                                Layout.maximumWidth: implicitWidth
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                                text: root.app.ssh_profile_label !== "" ? root.app.ssh_profile_label
                                                                        : "无连接"
                                font.pixelSize: 12
                                font.weight: root.connected ? 600 : 400
                                color: root.connected ? "#166534" : "#666666"
                            }
                            Button {
                                objectName: "nextProfileButton"
                                Layout.fillHeight: true
                                text: "下一条"
                                enabled: root.app.ssh_profile_index >= 0
                                onClicked: root.app.select_ssh_profile(1)
                            }
                            Rectangle {
                                Layout.preferredWidth: 1
                                Layout.preferredHeight: 18
                                Layout.alignment: Qt.AlignTop
                                color: "#dddddd"
                            }
                            Rectangle {
                                objectName: "connectionDot"
                                Layout.preferredWidth: 8
                                Layout.preferredHeight: 8
                                Layout.alignment: Qt.AlignTop
                                radius: 4
                                color: root.connected ? "#22c55e" : "#cccccc"
                            }
                            Text {
                                objectName: "connectionState"
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: root.connected ? "已连接" : "未连接"
                                font.pixelSize: 12
                                color: root.connected ? "#166534" : "#999999"
                            }
                            Loader {
                                id: disconnectHolder
                                Layout.fillHeight: true
                                active: root.connected
                                visible: active
                                sourceComponent: DisconnectButton {
                                    app: root.app
                                    height: disconnectHolder.height
                                }
                            }
                            Loader {
                                id: connectHolder
                                Layout.fillHeight: true
                                active: !root.connected
                                visible: active
                                sourceComponent: ConnectButton {
                                    app: root.app
                                    height: connectHolder.height
                                }
                            }
                            Button {
                                objectName: "sshSettingsButton"
                                Layout.fillHeight: true
                                text: "⚙"
                                onClicked: root.app.open_ssh_settings()
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        Layout.maximumHeight: 1
                        color: "#eeeeee"
                    }

                    // Paths row.
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: pathsRow.implicitHeight + 16

                        RowLayout {
                            id: pathsRow
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 8

                            Text {
                                Layout.fillHeight: true
                                Layout.minimumWidth: 32
                                verticalAlignment: Text.AlignVCenter
                                text: "本地"
                                font.pixelSize: 13
                                color: "#333333"
                            }
                            TextField {
                                objectName: "localPathField"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.minimumWidth: 160
                                Layout.preferredWidth: 160
                                placeholderText: "本地文件夹路径"
                                text: root.app.sync_local_path
                                onTextEdited: root.app.sync_local_path = text
                            }
                            Text {
                                Layout.fillHeight: true
                                Layout.minimumWidth: 32
                                verticalAlignment: Text.AlignVCenter
                                text: "远程"
                                font.pixelSize: 13
                                color: "#333333"
                            }
                            TextField {
                                objectName: "remotePathField"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.minimumWidth: 160
                                Layout.preferredWidth: 160
                                placeholderText: "/var/www/html"
                                text: root.app.sync_remote_path
                                onTextEdited: root.app.sync_remote_path = text
                            }
                        }
                    }

                    // Filter row: kinds, status, "对比".
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: filterRow.implicitHeight + 16

                        RowLayout {
                            id: filterRow
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 16

                            Text {
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: "筛选"
                                font.pixelSize: 12
                                color: "#888888"
                            }
                            CheckBox {
                                objectName: "showAddedBox"
                                Layout.fillHeight: true
                                text: "新增"
                                checked: root.app.sync_show_added
                                onToggled: root.app.sync_show_added = checked
                            }
                            CheckBox {
                                objectName: "showModifiedBox"
                                Layout.fillHeight: true
                                text: "大小"
                                checked: root.app.sync_show_modified
                                onToggled: root.app.sync_show_modified = checked
                            }
                            CheckBox {
                                objectName: "showDeletedBox"
                                Layout.fillHeight: true
                                text: "删除"
                                checked: root.app.sync_show_deleted
                                onToggled: root.app.sync_show_deleted = checked
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Button {
                                objectName: "compareButton"
                                Layout.fillHeight: true
                                text: "对比"
                                highlighted: true
                                enabled: root.app.sync_local_path !== ""
                                         && root.app.sync_remote_path !== "" && !root.acting
                                onClicked: root.app.sync_compare()
                            }
                        }
                    }

                    // Status: on a row of its own, wrapped within the panel to three lines at
                    // most (a failed upload names its files); the whole text in a tooltip.
                    Text {
                        id: statusText
                        objectName: "syncStatusText"
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        text: root.app.sync_status
                        font.pixelSize: 12
                        color: "#888888"
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        ToolTip.text: root.app.sync_status
                        ToolTip.visible: statusHover.hovered && statusText.truncated
                        ToolTip.delay: 300

                        HoverHandler {
                            id: statusHover
                        }
                    }

                    // The tree of differences: rows are made for the visible part only.
                    Rectangle {
                        objectName: "fileListFrame"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 50
                        color: "transparent"
                        border.width: 1
                        border.color: "#d0d0d0"

                        ListView {
                            id: fileList
                            objectName: "fileList"
                            anchors.fill: parent
                            clip: true
                            topMargin: 8
                            bottomMargin: 8
                            spacing: 8
                            boundsBehavior: Flickable.StopAtBounds
                            model: root.app.sync_file_rows
                            ScrollBar.vertical: ScrollBar {}
                            delegate: FileRowItem {
                                width: fileList.width
                                app: root.app
                            }
                        }
                    }

                    Loader {
                        id: progressHolder
                        objectName: "uploadProgressHolder"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 6
                        Layout.minimumHeight: 6
                        Layout.maximumHeight: 6
                        active: root.app.sync_uploading
                        visible: active
                        sourceComponent: UploadProgressBar {
                            app: root.app
                            width: progressHolder.width
                        }
                    }

                    // Bottom row: selection and "上传选中".
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: bottomRow.implicitHeight + 16

                        RowLayout {
                            id: bottomRow
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 8

                            Button {
                                objectName: "selectAllButton"
                                Layout.fillHeight: true
                                text: "全选"
                                enabled: !root.acting && root.app.sync_diff_count > 0
                                onClicked: root.app.sync_select_all()
                            }
                            Button {
                                objectName: "deselectAllButton"
                                Layout.fillHeight: true
                                text: "取消全选"
                                enabled: !root.acting && root.app.sync_diff_count > 0
                                onClicked: root.app.sync_deselect_all()
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "selectionCounter"
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: "已选 " + root.app.sync_selected_count + " / "
                                      + root.app.sync_diff_count + " 项"
                                font.pixelSize: 13
                                color: "#666666"
                            }
                            Item {
                                Layout.preferredWidth: 12
                            }
                            Button {
                                objectName: "uploadSelectedButton"
                                Layout.fillHeight: true
                                text: "上传选中"
                                highlighted: true
                                enabled: !root.acting && root.app.sync_selected_count > 0
                                onClicked: root.app.sync_upload_selected()
                            }
                        }
                    }
                }
            }
        }
    }
}
