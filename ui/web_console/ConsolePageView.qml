import QtQuick
import QtWebEngine
import QtWebChannel

// One page of the web console in a view of its own. Everything it decides is asked of `host`
// (WebConsoleHost) with its page number: which navigations go ahead, what happens to new
// windows, where page messages go, whether the page may open a dialog; the host drives it back
// through its signals (load the page, evaluate a script). The page's alert, confirm and prompt
// open our own dialog over it.
Item {
    id: root

    required property QtObject host
    required property int page

    visible: host.currentPage === page
    // Shown again with its dialog still open: the keyboard goes back into the dialog.
    onVisibleChanged: {
        if (visible && dialog.open) {
            dialog.takeFocus();
        }
    }

    WebChannel {
        id: channel
    }

    WebEngineView {
        id: view
        objectName: root.page === 0 ? "webConsoleView" : "webConsoleOpsView"
        anchors.fill: parent
        profile: root.host.profile
        webChannel: channel
        webChannelWorld: WebEngineScript.ApplicationWorld

        onNavigationRequested: function (request) {
            if (!root.host.acceptNavigation(root.page, request.url, request.isMainFrame)) {
                request.reject();
            }
        }
        // Without openIn() the new window is refused; the host decides where the address goes.
        onNewWindowRequested: function (request) {
            root.host.refuseNewWindow(request.requestedUrl);
        }
        onLoadingChanged: function (info) {
            root.host.loadingChanged(root.page, info.url, info.status);
        }
        onRenderProcessTerminated: function (status, exitCode) {
            dialog.abandon();
            root.host.renderProcessTerminated(root.page, status, exitCode);
        }
        onJavaScriptConsoleMessage: function (level, message, lineNumber, sourceId) {
            root.host.consoleMessage(level, message, lineNumber, sourceId);
        }
        onJavaScriptDialogRequested: function (request) {
            // Handled here in every case: the engine's own dialog never shows.
            request.accepted = true;
            if (request.type === JavaScriptDialogRequest.DialogTypeBeforeUnload) {
                request.dialogAccept(); // our pages are only ever left by the program
                return;
            }
            if (!root.host.acceptsDialog(root.page, request.securityOrigin) || dialog.open) {
                request.dialogReject();
                return;
            }
            dialog.show(request);
            root.host.dialogOpened(root.page);
        }
    }

    PageDialog {
        id: dialog
        objectName: "pageDialog"
        anchors.fill: parent
        onClosed: {
            if (root.visible) {
                view.forceActiveFocus();
            }
        }
    }

    Connections {
        target: root.host
        function onLoadRequested(page, url) {
            if (page === root.page) {
                dialog.abandon();
                view.url = url;
            }
        }
        function onEvaluateRequested(page, token, script) {
            if (page !== root.page) {
                return;
            }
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
        channel.registerObjects({ "host": root.host.endpoint(root.page) });
        root.host.viewReady(root.page);
    }
}
