import QtQuick
import QtQuick.Layouts
import Velmora

// What the folder scan found, as six counters, and what to do next.
Column {
    id: root
    objectName: "confirmStepPanel"

    required property MainWindow app

    // A row holds two cards 8 px inside its edges: (260 - 8 - 8 - 6) / 2 = 119 each.
    readonly property real cardWidth: (width - 8 - 8 - 6) / 2

    width: 260
    spacing: 5

    component CardRow: Item {
        default property alias cards: cardsRow.data
        width: parent ? parent.width : 0
        height: 54
        Row {
            id: cardsRow
            x: 8
            y: 8
            spacing: 6
        }
    }

    CardRow {
        CountCard {
            width: root.cardWidth
            label: "总计"
            value: root.app.scan_total_count
            color: "#EEF2FF"
            accent: "#2563EB"
            valueColor: "#2563EB"
            labelColor: "#64748B"
        }
        CountCard {
            width: root.cardWidth
            label: "HTML"
            value: root.app.scan_html_count
            color: "#FEFCE8"
            accent: "#EAB308"
            valueColor: "#CA8A04"
            labelColor: "#A16207"
        }
    }
    CardRow {
        CountCard {
            width: root.cardWidth
            label: "图片"
            value: root.app.scan_image_count
            color: "#E0F2FE"
            accent: "#0EA5E9"
            valueColor: "#0284C7"
            labelColor: "#0369A1"
        }
        CountCard {
            width: root.cardWidth
            label: "CSS"
            value: root.app.scan_css_count
            color: "#F3E8FF"
            accent: "#A855F7"
            valueColor: "#9333EA"
            labelColor: "#7E22CE"
        }
    }
    CardRow {
        CountCard {
            width: root.cardWidth
            label: "JS"
            value: root.app.scan_js_count
            color: "#FCE7F3"
            accent: "#EC4899"
            valueColor: "#DB2777"
            labelColor: "#BE185D"
        }
        CountCard {
            width: root.cardWidth
            label: "其他"
            value: root.app.scan_other_count
            color: "#F1F5F9"
            accent: "#94A3B8"
            valueColor: "#64748B"
            labelColor: "#475569"
        }
    }
    AccentRow {
        width: root.width
        color: "#EFF6FF"
        accent: "#3B82F6"
        Text {
            objectName: "confirmHint"
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            verticalAlignment: Text.AlignVCenter
            text: "确认输出目录后点击「确认优化」"
            color: "#2563EB"
            font.pixelSize: 12
            font.weight: 500
        }
    }
}
