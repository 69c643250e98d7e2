import QtQuick

StepBanner {
    objectName: "startStepPanel"
    color: "#F1F5F9"
    accent: "#94A3B8"
    message: "请选择文件夹后点击「开始优化」"
    messageColor: "#64748B"
    messageSize: 12
}
