import QtQuick
import QtWebEngine
import QtWebChannel

// The web console's view. Everything it decides is asked of `host` (WebConsoleHost): which
// navigations go ahead, what happens to new windows, where page messages go; the host drives
// it back through its signals (load a page, evaluate a script, show or hide).
Item {
    id: root

    required property QtObject host

    visible: host.shown

    WebChannel {
        id: channel
    }

    WebEngineView {
        id: view
        objectName: "webConsoleView"
        anchors.fill: parent
        profile: root.host.profile
        webChannel: channel
        webChannelWorld: WebEngineScript.ApplicationWorld

        onNavigationRequested: function (request) {
            if (!root.host.acceptNavigation(request.url, request.isMainFrame)) {
                request.reject();
            }
        }
        // Without openIn() the new window is refused; the host decides where the address goes.
        onNewWindowRequested: function (request) {
            root.host.refuseNewWindow(request.requestedUrl);
        }
        onLoadingChanged: function (info) {
            root.host.loadingChanged(info.url, info.status);
        }
        onRenderProcessTerminated: function (status, exitCode) {
            root.host.renderProcessTerminated(status, exitCode);
        }
        onJavaScriptConsoleMessage: function (level, message, lineNumber, sourceId) {
            root.host.consoleMessage(level, message, lineNumber, sourceId);
        }
        onJavaScriptDialogRequested: function (request) {
            if (!root.host.recordsDialogs) {
                return;
            }
            request.accepted = true;
            if (root.host.dialogShown(request.type, request.message)) {
                request.dialogAccept();
            } else {
                request.dialogReject();
            }
        }
    }

    Connections {
        target: root.host
        function onLoadRequested(url) {
            view.url = url;
        }
        function onReloadRequested() {
            view.reload();
        }
        function onEvaluateRequested(token, script) {
            view.runJavaScript(script, function (result) {
                root.host.evaluated(token, result === undefined ? null : result);
            });
        }
    }

    Component.onCompleted: {
        const scripts = [];
        for (const [name, source, world] of [
                 ["velmora-channel", root.host.applicationWorldScript,
                  WebEngineScript.ApplicationWorld],
                 ["velmora-ipc", root.host.mainWorldScript, WebEngineScript.MainWorld]]) {
            const script = WebEngine.script();
            script.name = name;
            script.sourceCode = source;
            script.injectionPoint = WebEngineScript.DocumentCreation;
            script.worldId = world;
            script.runsOnSubFrames = false;
            scripts.push(script);
        }
        view.userScripts.collection = scripts;
        // By name: the channel cannot name an object that has no QML context.
        channel.registerObjects({ "host": root.host.endpoint });
        root.host.viewReady();
    }
}
