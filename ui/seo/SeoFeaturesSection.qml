import QtQuick
import QtQuick.Controls
import Velmora

// The site address and the SEO switches of the next run.
SettingsGroup {
    id: root
    objectName: "seoFeaturesSection"

    required property MainWindow app
    readonly property real innerWidth: width - 10

    title: "SEO 功能"

    component Switch: CheckBox {
        width: parent ? parent.width - 10 : 0
        padding: 2
    }

    Label {
        width: root.innerWidth
        color: root.foreground
        text: "站点域名:"
        font.weight: 500
    }
    TextField {
        objectName: "siteField"
        width: root.innerWidth
        placeholderText: "例如: https://www.example.com"
        text: root.app.site_url
        // Only user edits are reported, never a change the program makes.
        onTextEdited: {
            root.app.site_url = text;
            root.app.seo_site_url_changed(text);
        }
        // An address longer than the field shows its beginning, except while being edited.
        Component.onCompleted: cursorPosition = 0
        onTextChanged: {
            if (!activeFocus)
                cursorPosition = 0;
        }
        onActiveFocusChanged: {
            if (!activeFocus)
                cursorPosition = 0;
        }
    }
    Switch {
        objectName: "sitemapSwitch"
        text: "生成 sitemap.xml"
        checked: root.app.generate_sitemap
        onToggled: root.app.generate_sitemap = checked
    }
    Switch {
        objectName: "robotsSwitch"
        text: "生成 robots.txt"
        checked: root.app.generate_robots
        onToggled: root.app.generate_robots = checked
    }
    Switch {
        objectName: "altSwitch"
        text: "为图片补充 alt 属性"
        checked: root.app.seo_enhancement
        onToggled: root.app.seo_enhancement = checked
    }
    Switch {
        objectName: "metaSwitch"
        text: "补充 meta 标签"
        checked: root.app.seo_enhancement
        onToggled: root.app.seo_enhancement = checked
    }
    Switch {
        objectName: "structuredDataSwitch"
        text: "添加结构化数据 (JSON-LD)"
        checked: root.app.seo_enhancement
        // Follows the setting until the user toggles it; from then on it keeps its own state.
        onToggled: checked = checked
    }
}
