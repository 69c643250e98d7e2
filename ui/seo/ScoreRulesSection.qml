import QtQuick
import QtQuick.Controls

// How the SEO score of a run is made up; fixed lines.
SettingsGroup {
    id: root
    objectName: "scoreRulesSection"

    title: "SEO 评分说明（满分100）"
    contentSpacing: 3

    Repeater {
        model: [
            "• 补充 alt: +5 分/个",
            "• meta description: +8 分",
            "• meta keywords: +4 分",
            "• viewport: +4 分",
            "• Open Graph 标签: +8 分",
            "• Twitter Card: +4 分",
            "• Canonical URL: +4 分",
            "• JSON-LD 结构化数据: +10 分",
            "• H1 标签: +3 分",
            "• lang/charset: +3+3 分",
            "• favicon/lazy/UA/author: +2×4 分",
            "• sitemap + robots: +10+5 分"
        ]
        Label {
            required property string modelData
            objectName: "scoreNote"
            width: root.width - 10
            text: modelData
            color: root.foreground
            font.pixelSize: 12
        }
    }
}
