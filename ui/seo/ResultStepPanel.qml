import QtQuick
import QtQuick.Layouts
import Velmora

// The summary of a finished run: sizes, counts and the SEO score.
Column {
    id: root
    objectName: "resultStepPanel"

    required property MainWindow app

    width: 260
    spacing: 5

    ResultRow {
        objectName: "sizeRow"
        width: root.width
        title: "体积对比"
        value: root.app.result_original_size + " → " + root.app.result_new_size
               + "（节省" + root.app.result_saved_percent + "）"
        color: "#F0FDF4"
        accent: "#22C55E"
        textColor: "#166534"
    }
    // Sources published beside their WebP files count in the size after: say why they are there.
    AccentRow {
        objectName: "keptSourcesRow"
        width: root.width
        visible: root.app.result_kept_sources_note !== ""
        color: "#F0FDF4"
        accent: "#22C55E"

        Text {
            objectName: "keptSourcesNote"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredHeight: 26
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            text: root.app.result_kept_sources_note
            color: "#166534"
            font.pixelSize: 12
        }
    }
    ResultRow {
        objectName: "countRow"
        width: root.width
        title: "处理总结"
        value: "共" + root.app.scan_total_count + "项  处理"
               + root.app.result_processed_count + "  跳过"
               + root.app.result_skipped_count
        color: "#EFF6FF"
        accent: "#3B82F6"
        textColor: "#1E40AF"
    }
    ResultRow {
        objectName: "seoRow"
        width: root.width
        title: "SEO 信息"
        value: "评分 " + root.app.result_score + "/100  补充 Alt "
               + root.app.result_alt_count + " 个"
        color: "#FEFCE8"
        accent: "#EAB308"
        textColor: "#A16207"
    }
}
