import QtQuick

StepBanner {
    objectName: "processingStepPanel"
    color: "#EFF6FF"
    accent: "#3B82F6"
    message: "优化处理中，请稍候..."
    messageColor: "#2563EB"
    messageSize: 13
    messageWeight: 600
}
