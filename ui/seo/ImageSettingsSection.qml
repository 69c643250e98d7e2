import QtQuick
import QtQuick.Controls
import Velmora

// Image quality, output format and the responsive-size switch of the next run.
SettingsGroup {
    id: root
    objectName: "imageSettingsSection"

    required property MainWindow app
    readonly property real innerWidth: width - 10
    readonly property var formats: ["webp", "avif", "both"]

    title: "图片优化设置"

    Label {
        objectName: "qualityLabel"
        width: root.innerWidth
        color: root.foreground
        text: "图片质量: " + UiText.number(root.app.image_quality)
    }
    Slider {
        objectName: "qualitySlider"
        width: root.innerWidth
        padding: 0
        from: 10
        to: 100
        stepSize: 1
        // A stored value outside 10..100 stays untouched until the user moves the slider.
        value: root.app.image_quality
        onMoved: root.app.image_quality = value
    }
    Label {
        width: root.innerWidth
        color: root.foreground
        text: "输出格式:"
    }
    ComboBox {
        objectName: "formatList"
        width: root.innerWidth
        model: root.formats
        // Shows the property as it is, also a value that is none of the entries.
        displayText: root.app.output_format
        currentIndex: root.formats.indexOf(root.app.output_format)
        onActivated: index => root.app.output_format = root.formats[index]
    }
    CheckBox {
        objectName: "responsiveSwitch"
        width: root.innerWidth
        padding: 2
        text: "生成响应式尺寸"
        checked: root.app.generate_responsive
        onToggled: root.app.generate_responsive = checked
    }
}
