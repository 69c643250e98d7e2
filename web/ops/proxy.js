// The reverse proxy frame: engine detection and installation.
'use strict';

function portContext() {
  return OPS._selPort ? ' — 端口 ' + OPS._selPort : '';
}

function renderProxyFrame() {
  var px = OPS.proxy;
  var detect = '<button class="btn btn-sm" data-action="doSmartDetect">重新检测</button>';
  var row;
  if (px.engine === '__error') {
    row = '<span class="tag tag-red">检测失败</span>' + detect;
  } else if (px.engine) {
    row = '<span class="tag ' + (px.active ? 'tag-green' : 'tag-orange') + '">' + esc(px.engine) +
      (px.active ? ' ✓ 运行中' : ' ✗ 未运行') + '</span>' +
      (px.enabled
        ? '<span class="tag tag-green">反向代理防护已启用</span>'
        : '<span class="tag tag-grey">未配置 include</span>') +
      detect + '<button class="btn btn-danger btn-sm" data-action="confirmReinstall">🔄 重新安装</button>';
  } else {
    row = '<span class="tag tag-red">未检测到</span>' +
      (isConnected()
        ? '<button class="btn btn-primary btn-sm" data-action="doInstall">一键安装 OpenResty</button>'
        : '') +
      '<span class="ops-hint">OpenResty 内置 LuaJIT 脚本引擎，所有防护规则通过 Lua 脚本高效执行</span>' + detect;
  }
  row += '<span class="ops-spacer"></span>' +
    '<button class="btn btn-primary btn-sm" data-action="applyProxyConfig">✅ 应用配置</button>';
  var ports = '';
  if (px.engine && px.engine !== '__error' && px.active) {
    var tabs = '';
    var list = Array.isArray(px.listeningPorts) ? px.listeningPorts : [];
    list.forEach(function (entry) {
      var n = parseInt(entry && entry.value, 10);
      if (!(n > 0)) return;
      tabs += '<button class="port-tab' + (n === OPS._selPort ? ' on' : '') + '" data-action="selectPort" ' +
        'data-port="' + n + '">' + n + '</button>';
    });
    if (!list.length) {
      tabs = '<button class="btn btn-sm" data-action="refreshListeningPorts">获取端口</button>';
    }
    ports = '<div class="ops-row"><span class="ops-row-label">监听端口</span>' + tabs +
      '<button class="btn btn-sm" data-action="refreshListeningPorts">🔄</button></div>';
  }
  return '<div class="ops-frame px-frame" id="pxFrame">' +
    '<div class="ops-frame-head"><span>⚙️ 反向代理' +
    (px.ports.length ? ' 端口 ' + esc(px.ports.join(', ')) : '') + '</span><span class="ops-spacer"></span>' +
    '<span class="ops-badge">拦截 ' + px.blockCount + ' 次 · 配置 ' + px.totalConfigCount + ' 条</span>' +
    '<button class="btn btn-sm" title="从主机同步" data-action="syncProxyConfig">🔄 同步</button></div>' +
    '<div class="ops-frame-body"><div class="ops-row"><span class="ops-row-label">引擎检测</span>' + row +
    '</div>' + ports + '<div class="ops-cards">' +
    card('openPxWhitelist', '✅', px.ipWhitelist.length, 'IP白名单') +
    card('openPxBlacklist', '🚫', px.ipBlacklist.length, 'IP黑名单') +
    card('openPxRateLimit', '⚡', px.rateLimitRules.length, '限流规则') +
    card('openPxBlockLog', '🛡️', px.blockCount, '拦截次数') +
    '</div></div></div>';
}

ACTIONS.doSmartDetect = function () { return doSmartDetect(); };
ACTIONS.doInstall = function () { return doInstall('openresty'); };
ACTIONS.confirmReinstall = function () { return confirmReinstall(); };
ACTIONS.applyProxyConfig = function () { return applyProxyConfig(); };
ACTIONS.syncProxyConfig = function () { return syncProxyConfig(); };
ACTIONS.selectPort = function (el) { return selectPort(Number(el.dataset.port)); };
ACTIONS.refreshListeningPorts = function () { return refreshListeningPorts(); };
ACTIONS.openPxWhitelist = function () { return openPxWhitelistModal(); };
ACTIONS.openPxBlacklist = function () { return openPxBlacklistModal(); };
ACTIONS.openPxRateLimit = function () { return openPxRateLimitModal(); };
ACTIONS.openPxBlockLog = function () { return openPxBlockLogModal(); };

function selectPort(port) {
  OPS._selPort = OPS._selPort === port ? undefined : port;
  OPS.proxy.ports = OPS._selPort ? [OPS._selPort] : [];
  redraw();
}

function refreshListeningPorts() {
  if (!requireSsh()) return Promise.resolve();
  return serverInvoke('ops_listening_ports', {}).then(function (reply) {
    OPS.proxy.listeningPorts = Array.isArray(reply) ? reply : [];
    renderContent();
  }, function () {});
}

// Whether a server detection found the engine: its "installed" when given, else a known
// engine type.
function engineInstalled(reply) {
  if (has(reply, 'installed')) return reply.installed === true;
  return !!(reply && reply.engine_type && reply.engine_type !== 'unknown');
}

function doSmartDetect() {
  if (!requireSsh()) return Promise.resolve();
  toast('检测中...', 0);
  return serverInvoke('ops_server_detect', {}).then(function (reply) {
    clearToasts();
    if (engineInstalled(reply)) {
      renderContent();
      renderSshBar();
      toast('检测到: ' + (reply.engine_type || '') + ' ' + (reply.version || ''));
    } else {
      openInstallOffer();
    }
  }, function (e) {
    clearToasts();
    toastError('失败: ' + errorText(e));
  });
}

function openInstallOffer() {
  return openModal('installOfferModal', {
    title: '🔍 未检测到 Web 引擎',
    width: 480,
    body:
      '<div class="offer"><div class="offer-icon">⚠️</div><div class="offer-head">服务器未安装 OpenResty</div>' +
      '<div class="offer-line">反向代理和限流功能需要 OpenResty 引擎支持</div>' +
      '<div class="offer-box">🟠 <b>OpenResty</b> — 内置 LuaJIT 脚本引擎，所有防护规则通过 Lua 脚本高效执行</div></div>',
    footer:
      '<button class="btn" data-action="closeModal">取消</button>' +
      '<button class="btn btn-primary" data-action="doInstall">安装 OpenResty</button>'
  });
}

// ---------------------------------------------------------------------------------------
// Engine installation

var installLines = [];
var installTimer = null;
var installRun = 0; // a closed dialog ends the run its replies belong to

function openInstallProgress(lines) {
  document.querySelectorAll('.ops-overlay').forEach(function (o) { o.remove(); });
  stopInstallPolling();
  installRun += 1;
  openModal('installProgressOverlay', {
    title: '📦 正在安装 OpenResty',
    width: 620,
    keep: true,
    noClose: true,
    body:
      '<div class="install-sub">安装过程中请勿断开连接，进度实时更新</div>' +
      '<div class="install-status"><span class="spinner" id="installSpinner"></span>' +
      '<span id="installLabel">正在准备安装...</span></div>' +
      '<pre class="install-log" id="installLog">正在连接...</pre>',
    footer: '<button class="btn btn-primary" id="installClose" data-action="closeInstall" hidden>关闭</button>'
  });
  installLines = lines || [];
  if (installLines.length) showInstallLog();
  return installRun;
}

function showInstallLog(forceClose) {
  var log = document.getElementById('installLog');
  if (!log) return;
  log.textContent = installLines.join('\n');
  log.scrollTop = log.scrollHeight;
  var last = installLines.length ? installLines[installLines.length - 1] : '';
  var finished = last.indexOf('✅') >= 0 ? '安装完成' : last.indexOf('❌') >= 0 ? '安装失败' : '';
  document.getElementById('installLabel').textContent = finished || '正在执行...';
  var ended = !!finished || !!forceClose;
  document.getElementById('installSpinner').hidden = ended;
  document.getElementById('installClose').hidden = !ended;
  document.getElementById('installClose').parentElement.hidden = !ended;
}

function stopInstallPolling() {
  if (installTimer) clearTimeout(installTimer);
  installTimer = null;
}

function closeInstallProgress() {
  stopInstallPolling();
  installRun += 1;
  closeModal('installProgressOverlay');
}

ACTIONS.closeInstall = function () { return closeInstallProgress(); };

function pollInstallStatus(engineType) {
  stopInstallPolling();
  var run = installRun;
  installTimer = setTimeout(function () {
    installTimer = null;
    serverInvoke('ops_install_status', {}).then(function (reply) {
      if (run !== installRun) return;
      var r = reply || {};
      if (has(r, 'lines') && r.lines !== null) {
        installLines = String(r.lines).split(/\r?\n/);
        showInstallLog();
      }
      if (r.running === true) {
        pollInstallStatus(engineType);
        return;
      }
      if (r.success === true) {
        installLines.push('', '[系统] ✅ 安装成功！');
        showInstallLog();
        setTimeout(function () {
          if (run !== installRun) return;
          closeInstallProgress();
          toast('OpenResty 安装成功');
          OPS.proxy.engine = engineType;
          OPS.proxy.active = true;
          renderContent();
          renderSshBar();
        }, OPS_TIMING.installDone);
      } else {
        installLines.push('', '[系统] ❌ 安装失败，请查看上方日志排查');
        showInstallLog();
      }
    }, function (e) {
      if (run !== installRun) return;
      installLines.push('[系统] ⚠️ 进度查询失败: ' + errorText(e));
      showInstallLog(true);
    });
  }, OPS_TIMING.poll);
}

function doInstall(engineType) {
  if (!requireSsh()) return Promise.resolve();
  var type = engineType || 'openresty';
  var run = openInstallProgress([]);
  return serverInvoke('ops_install_engine', { engine_type: type }).then(function (reply) {
    if (run !== installRun) return;
    if (reply && reply.started === true) {
      installLines = ['[系统] 安装已在后台启动，PID: ' + (reply.pid || '?')];
      showInstallLog();
      pollInstallStatus(type);
    } else {
      closeInstallProgress();
      toastError('启动安装失败');
    }
  }, function (e) {
    closeInstallProgress();
    toastError('失败: ' + errorText(e));
  });
}

function confirmReinstall() {
  if (!requireSsh()) return;
  return openModal('reinstallModal', {
    title: '⚠️ 确认重新安装 OpenResty',
    width: 480,
    body:
      '<div class="warn-box"><div class="warn-head">🛑 警告：此操作不可逆！</div><ul class="warn-list">' +
      '<li>停止并卸载当前 OpenResty</li>' +
      '<li><b>删除所有配置文件（nginx.conf 中 corvane 相关配置）</b></li>' +
      '<li><b>删除所有防护规则（IP黑名单、白名单、限流规则）</b></li>' +
      '<li><b>删除 zq_corvane 配置目录及 Lua 脚本</b></li>' +
      '<li>清理 OpenResty 相关软件包和缓存</li>' +
      '<li>重新从官方源安装最新版 OpenResty</li></ul></div>' +
      '<div class="warn-after">安装完成后需要重新配置防护规则</div>',
    footer:
      '<button class="btn" data-action="closeModal">取消</button>' +
      '<button class="btn btn-danger" data-action="confirmReinstallGo">确认重新安装</button>'
  });
}

ACTIONS.confirmReinstallGo = function () {
  closeModal('reinstallModal');
  doReinstall();
};

function doReinstall() {
  if (!requireSsh()) return Promise.resolve();
  var run = openInstallProgress([
    '[系统] 开始重新安装 OpenResty...',
    '[系统] 第1步: 停止服务 + 卸载旧版本 + 清理配置'
  ]);
  return serverInvoke('ops_reinstall_engine', {}).then(function (reply) {
    if (run !== installRun) return;
    if (reply && reply.started === true) {
      installLines = ['[系统] 清理完成，开始安装 OpenResty...'];
      showInstallLog();
      pollInstallStatus('openresty');
    } else {
      closeInstallProgress();
      var r = reply || {};
      toastError('重新安装启动失败: ' + (r.message || r.error || ''));
    }
  }, function (e) {
    closeInstallProgress();
    toastError('失败: ' + errorText(e));
  });
}
