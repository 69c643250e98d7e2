/*
 * Refuses the web console only when the process's real user id is 0 and neither environment
 * variable turns the sandbox off. Both variables are read afresh on each call.
 */
#include "app/web_console/web_engine_sandbox.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <unistd.h>

namespace app {
namespace {

bool sandbox_switched_off() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        return true;
    }
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // simplified() collapses runs of white space, so split yields whole switches; an unset
    // variable yields one empty entry, which matches nothing.
    for (const QByteArray& flag : flags.simplified().split(' ')) {
        const qsizetype value = flag.indexOf('=');
        const QByteArray name = value < 0 ? flag : flag.left(value);
        if (name == "--no-sandbox" || name == "-no-sandbox") {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> web_engine_refusal() {
    if (::getuid() != 0 || sandbox_switched_off()) {
        return std::nullopt;
    }
    return "无法打开网页控制台：程序正以 root 身份运行，内置浏览器引擎开着沙箱时拒绝以 root "
           "运行。\n请以普通用户身份启动本程序。若必须以 root 运行，请在启动前设置环境变量 "
           "QTWEBENGINE_DISABLE_SANDBOX=1（scripts/run 以 root 运行时会这样做），这会关闭浏览器"
           "引擎的沙箱。\n其余功能（一键SEO、对比上传、智能配置）不受影响。";
}

} // namespace app
