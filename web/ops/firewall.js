// The host firewall frame: detection, switching on, installation, and the sync of its rules.
'use strict';

function normalizeWhitelist(list) {
  return (Array.isArray(list) ? list : []).map(function (entry) {
    if (typeof entry === 'string') return { from: entry, to: ALL_PORTS, note: '', protected: false };
    return entry;
  }).filter(function (entry) { return entry && typeof entry === 'object' && entry.from; });
}

function normalizeBlacklist(list) {
  return (Array.isArray(list) ? list : []).map(function (entry) {
    if (!entry || typeof entry !== 'object') return null;
    if (entry.from) return entry;
    if (entry.ip) return { from: entry.ip, to: ALL_PORTS, note: entry.note || '' };
    return null;
  }).filter(function (entry) { return entry; });
}

function card(action, icon, count, label, extra) {
  return '<div class="ops-card" data-action="' + action + '"><div class="ops-card-icon">' + icon +
    '</div><div class="ops-card-num">' + esc(String(count)) + '</div><div class="ops-card-label">' +
    label + (extra || '') + '</div></div>';
}

function renderFirewallFrame() {
  var fw = OPS.firewall;
  var whitelist = normalizeWhitelist(fw.whitelist);
  var blacklist = normalizeBlacklist(fw.blacklist);
  var row;
  var detect = '<button class="btn btn-sm" data-action="detectFirewall">重新检测</button>';
  if (!isConnected() && !OPS._fwInstalling) {
    // What was detected belongs to the connected server, not to the one shown.
    row = '<span class="tag tag-grey">未连接</span>';
  } else if (fw.fwType === '__error') {
    row = '<span class="tag tag-red">检测失败</span>' +
      (fw.error
        ? '<span class="fw-error" title="' + esc(fw.error) + '">' + esc(fw.error) + '</span>'
        : '') +
      detect;
  } else if (fw.fwType !== undefined && fw.installed) {
    row = '<span class="tag ' + (fw.enabled ? 'tag-green' : 'tag-red') + '">' + esc(fw.fwType) +
      (fw.enabled ? ' ✓ 已启用' : ' ✗ 未启用') + '</span>' + detect +
      (fw.enabled ? '' : '<button class="btn btn-primary btn-sm" data-action="enableFirewall">一键启用</button>');
  } else if (fw.fwType !== undefined) {
    row = '<span class="tag tag-red">未安装</span>';
    if (OPS._fwInstalling) {
      row += '<button class="btn btn-primary btn-sm" disabled>⏳ 安装中...</button>';
    } else if (isConnected()) {
      row += '<button class="btn btn-primary btn-sm" data-action="installFirewall" data-type="' +
        esc(fw.fwType || 'ufw') + '">一键安装 ' + esc(fw.fwType || 'ufw') + '</button>';
    }
    row += detect;
  } else {
    row = '<span class="tag tag-grey">检测中...</span>';
  }
  return '<div class="ops-frame fw-frame" id="fwFrame">' +
    '<div class="ops-frame-head"><span>🛡️ 防火墙</span><span class="ops-spacer"></span>' +
    '<span class="ops-badge">拦截 ' + fw.totalToday + ' 次 · 黑名单 ' + blacklist.length + ' 个</span>' +
    '<button class="btn btn-sm" title="从主机同步" data-action="syncFromHost">🔄 同步</button></div>' +
    '<div class="ops-frame-body"><div class="ops-row"><span class="ops-row-label">类型检测</span>' + row +
    '</div><div class="ops-cards">' +
    card('openWhitelistModal', '✅', whitelist.length, 'IP白名单') +
    card('openBlacklistModal', '🚫', blacklist.length, 'IP黑名单') +
    card('openAttackLogModal', '🛡️', fw.totalToday, '保护受击次数', ' <small>(最近一周)</small>') +
    '</div></div></div>';
}

ACTIONS.detectFirewall = function () { return detectFirewall(); };
ACTIONS.enableFirewall = function () { return enableFirewall(); };
ACTIONS.installFirewall = function (el) { return installFirewall(el.dataset.type); };
ACTIONS.syncFromHost = function () { return syncFromHost(); };
ACTIONS.openWhitelistModal = function () { return openWhitelistModal(); };
ACTIONS.openBlacklistModal = function () { return openBlacklistModal(); };
ACTIONS.openAttackLogModal = function () { return openAttackLogModal(); };

function sameRule(a, b) {
  return a.from === b.from && a.to === b.to;
}

// Appends the entries not yet present (same from and to) to the list.
function mergeRules(list, entries) {
  entries.forEach(function (entry) {
    if (!list.some(function (e) { return sameRule(e, entry); })) list.push(entry);
  });
  return list;
}

// Reads "ufw status verbose". IPv4 and IPv6 copies of a rule ("(v6)") become one entry.
function parseUfwStatus(text) {
  var lines = String(text || '').split('\n');
  var headerSeen = false;
  var protectedRules = [];
  var others = [];
  var denied = [];
  lines.forEach(function (raw) {
    var line = raw.trim();
    if (!line) return;
    if (!headerSeen) {
      if (/^To /.test(line) && line.indexOf('Action', 3) > 0 && line.indexOf('From', 3) > 0) headerSeen = true;
      return;
    }
    if (line.indexOf('--') === 0) return;
    var parts = line.split(/\s+/).filter(function (p) { return p !== '(v6)'; });
    if (parts.length < 3) return;
    var at = parts.indexOf('ALLOW');
    if (at < 0) at = parts.indexOf('DENY');
    if (at < 0) return;
    var action = parts[at];
    var targetParts = parts.slice(0, at).filter(function (p) { return p !== 'IN'; });
    var to = !targetParts.length || targetParts[0] === 'Anywhere' ? ALL_PORTS : targetParts.join(' ');
    var from = parts.slice(at + 1).filter(function (p) { return p !== 'IN'; })[0];
    if (!from) return;
    var anywhere = from.indexOf('Anywhere') >= 0;
    if (action === 'ALLOW') {
      (anywhere ? protectedRules : others).push({ from: from, to: to, note: '', protected: anywhere });
    } else if (!anywhere) {
      denied.push({ from: from, to: to, note: '' });
    }
  });
  var whitelist = mergeRules(mergeRules([], protectedRules), others);
  var blacklist = mergeRules(normalizeBlacklist(OPS.firewall.blacklist), denied);
  OPS.firewall.whitelist = whitelist;
  OPS.firewall.blacklist = blacklist;
  return { whitelist: whitelist, blacklist: blacklist };
}

// Reads "firewall-cmd --list-all": the rich rules after "rich rules:".
function parseFirewalldStatus(text) {
  var lines = String(text || '').split('\n');
  var inRules = false;
  var accepted = [];
  var denied = [];
  lines.forEach(function (raw) {
    var line = raw.trim();
    if (!line) return;
    if (!inRules) {
      if (line.indexOf('rich rules:') === 0) inRules = true;
      return;
    }
    var source = /source address="([^"]*)"/.exec(line);
    if (!source) return;
    var action = null;
    ['accept', 'reject', 'drop'].some(function (word) {
      if (new RegExp('\\b' + word + '\\b').test(line)) { action = word; return true; }
      return false;
    });
    if (!action) return;
    var port = /port port="([^"]*)"/.exec(line);
    var entry = { from: source[1], to: port ? port[1] : ALL_PORTS, note: '' };
    if (action === 'accept') accepted.push(Object.assign(entry, { protected: false }));
    else denied.push(entry);
  });
  var whitelist = mergeRules([], accepted);
  var blacklist = mergeRules(normalizeBlacklist(OPS.firewall.blacklist), denied);
  OPS.firewall.whitelist = whitelist;
  OPS.firewall.blacklist = blacklist;
  return { whitelist: whitelist, blacklist: blacklist };
}

function syncFromHost() {
  if (!requireSsh()) return Promise.resolve();
  toast('正在同步防火墙状态...', 3000);
  return serverInvoke('ops_sync_from_host', {}).then(function (reply) {
    clearToasts();
    if (reply && reply.success === true) {
      OPS.firewall.blacklist = Array.isArray(reply.blacklist) ? reply.blacklist : [];
      OPS.firewall.whitelist = Array.isArray(reply.whitelist) ? reply.whitelist : [];
      if (reply.fw_raw) {
        if (OPS.firewall.fwType === 'firewalld') parseFirewalldStatus(reply.fw_raw);
        else parseUfwStatus(reply.fw_raw);
        loadAttackCount();
        toast('同步完成: ' + normalizeWhitelist(OPS.firewall.whitelist).length + ' 条白名单规则');
      } else {
        toast('同步完成，但未获取到防火墙状态 (fw_raw为空)');
      }
      redraw();
      refreshFirewallTables();
    } else {
      toastError('同步返回异常: ' + JSON.stringify(reply || {}));
    }
  }, function (e) {
    clearToasts();
    toastError('同步失败: ' + errorText(e));
  });
}

var attackTotal = 0;

function loadAttackCount() {
  return fwExec(getFwType(), 'attack_count', {}).then(function (reply) {
    var n = parseInt(String(reply.stdout || '').trim(), 10);
    OPS.firewall.totalToday = isNaN(n) ? 0 : n;
    attackTotal = OPS.firewall.totalToday;
    redraw();
  }, function () {});
}

function detectFirewall() {
  if (!requireSsh()) return Promise.resolve();
  toast('检测中...', 0);
  return serverInvoke('ops_firewall_detect', {}).then(function (reply) {
    clearToasts();
    takeFirewallDetection(reply);
    var fw = OPS.firewall;
    if (fw.installed) {
      toast('检测到: ' + fw.fwType + (fw.enabled ? ' (已启用)' : ' (未启用)'));
    } else {
      toast('未检测到防火墙');
    }
    renderContent();
  }, function (e) {
    clearToasts();
    // A check that failed says so: nothing is known of the firewall, so nothing is offered.
    takeFirewallFailure(e);
    renderContent();
    toastError('失败: ' + errorText(e));
  });
}

// A switch-on whose safety switch-off failed: the firewall is on, and the user must act.
function showStillEnabled(reply) {
  OPS.firewall.enabled = true;
  renderContent();
  showAlert('⚠️ 自动关闭防火墙失败，防火墙仍处于开启状态',
    '启用后无法建立新的 SSH 连接，防火墙可能正在阻断登录。\n' +
    '请尽快在服务器控制台手动执行: ' + (reply.manual_command || '') + '\n' +
    '服务器输出: ' + (reply.disable_output || ''));
}

function enableFirewall() {
  if (!requireSsh()) return Promise.resolve();
  toast('启用中...', 0);
  return serverInvoke('ops_firewall_enable', {}).then(function (reply) {
    clearToasts();
    if (reply && reply.success === true) {
      OPS.firewall.enabled = true;
      renderContent();
      toast('已启用');
    } else if (reply && reply.still_enabled === true) {
      showStillEnabled(reply);
    } else {
      toastError('失败: ' + ((reply && reply.error) || ''));
    }
  }, function (e) {
    clearToasts();
    toastError('失败: ' + errorText(e));
  });
}

function installFirewall(type) {
  if (!requireSsh()) return Promise.resolve();
  var kind = type || 'ufw';
  OPS._fwInstalling = true;
  renderContent();
  closeModal('fwInstallBox');
  var box = document.createElement('div');
  box.id = 'fwInstallBox';
  box.className = 'fw-install-box';
  box.innerHTML = '<div class="fw-install-icon">⏳</div><div class="fw-install-text"></div>';
  box.querySelector('.fw-install-text').textContent = '正在安装 ' + kind + '，请勿离开此页面...';
  document.body.appendChild(box);
  var done = function () {
    OPS._fwInstalling = false;
    closeModal('fwInstallBox');
  };
  return serverInvoke('ops_firewall_install', { type: kind }).then(function (reply) {
    done();
    if (reply && reply.success === true) {
      OPS.firewall.fwType = kind;
      OPS.firewall.installed = true;
      OPS.firewall.enabled = true;
      renderContent();
      toast(kind + ' 安装成功');
    } else if (reply && reply.still_enabled === true) {
      OPS.firewall.fwType = kind;
      OPS.firewall.installed = true;
      showStillEnabled(reply);
    } else {
      renderContent();
      var r = reply || {};
      toastError('失败: ' + (r.message || r.error || ''));
    }
  }, function (e) {
    done();
    renderContent();
    toastError('失败: ' + errorText(e));
  });
}
