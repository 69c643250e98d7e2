#include "app/ui_platform.h"

#include "app/ui_handover.h"
#include "app/web_console/console_scheme.h"
#include "core/fatal.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQuickStyle>
#include <QTranslator>
#include <fmt/format.h>

namespace app {
namespace {

QtMessageHandler previous_message_handler = nullptr;

// While the platform starts, Qt's own fatal messages (no platform plugin, no display) become
// the program's fatal failure, so they reach panics.log.
void startup_message_handler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtFatalMsg) {
        fatal(fmt::format("无法创建 UI 窗口: {}", message.toStdString()));
    }
    if (previous_message_handler != nullptr) {
        previous_message_handler(type, context, message);
    }
}

} // namespace

UiPlatform::UiPlatform() {
    // Universal is the standard style nearest to the Fluent look the window is drawn in.
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    // The web console's scheme and the web engine must be set up before the application.
    register_console_scheme();
    previous_message_handler = qInstallMessageHandler(startup_message_handler);
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    qInstallMessageHandler(previous_message_handler);
    // The toolkit's own texts (the folder dialog's buttons) in Chinese, like the rest of the UI.
    translator_ = std::make_unique<QTranslator>();
    if (translator_->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QGuiApplication::installTranslator(translator_.get());
    }
    ui_handover::open();
}

UiPlatform::~UiPlatform() {
    ui_handover::close();
    translator_.reset();
    application_.reset();
}

VoidResult UiPlatform::run_event_loop() {
    const int code = QGuiApplication::exec();
    ui_handover::close();
    if (code != 0) {
        return fail(AppError::general(fmt::format("事件循环返回 {}", code)));
    }
    return {};
}

} // namespace app
