// Start-up: profiles, the stored whitelist and the connection status, then the first drawing.
'use strict';

function initPage(retried) {
  return loadProfilesFromDb().then(function () {
    renderSshBar();
    loadWhitelistFromDb();
    return loadSshStatusAsync();
  }).then(function () {
    renderSshBar();
    renderFlow();
    renderContent();
    if (isConnected()) return autoDetectFirewall();
  }).catch(function (e) {
    console.log('[OPS] 初始化失败:', errorText(e));
    if (!retried) {
      return new Promise(function (resolve) {
        setTimeout(function () { resolve(initPage(true)); }, OPS_TIMING.retry);
      });
    }
    renderSshBar();
    renderFlow();
    renderContent();
  });
}

var opsReady = null;

function startPage() {
  renderFlow();
  renderContent();
  renderActionBar();
  opsReady = new Promise(function (resolve) {
    setTimeout(function () { resolve(initPage(false)); }, OPS_TIMING.init);
  });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startPage);
} else {
  startPage();
}
