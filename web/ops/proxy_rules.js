// The reverse proxy's rules: sync, apply and counts, the location choice and the list dialogs.
'use strict';

// ---------------------------------------------------------------------------------------
// Proxy sync, apply and counts

// The configured-rule count of a reply: its total when given, else the three list sizes of
// a count reply, else the mirrored lists.
function takeConfigCount(reply) {
  var px = OPS.proxy;
  if (has(reply, 'total_config_count')) {
    px.totalConfigCount = toInt(reply.total_config_count);
  } else if (has(reply, 'blacklist') && has(reply, 'whitelist') && has(reply, 'rate_rules') &&
             !Array.isArray(reply.blacklist)) {
    px.totalConfigCount = toInt(reply.blacklist) + toInt(reply.whitelist) + toInt(reply.rate_rules);
  } else {
    px.totalConfigCount = px.ipWhitelist.length + px.ipBlacklist.length + px.rateLimitRules.length;
  }
}

function syncProxyConfig() {
  if (!requireSsh()) return Promise.resolve();
  toast('正在同步反向代理配置...', 3000);
  return serverInvoke('ops_proxy_sync', {}).then(function (reply) {
    clearToasts();
    if (reply && reply.success === true) {
      var px = OPS.proxy;
      px.ipWhitelist = proxyWhitelistFrom(reply.ip_whitelist);
      px.ipBlacklist = proxyBlacklistFrom(reply.ip_blacklist);
      px.rateLimitRules = rateRulesFrom(reply.rate_limit_rules);
      if (has(reply, 'block_count_today')) px.blockCount = toInt(reply.block_count_today);
      takeConfigCount(reply);
      px.enabled = reply.enabled === true;
      px.ports = positivePorts(reply.ports);
      if (Array.isArray(reply.locations) && reply.locations.length) px.locations = reply.locations.slice();
      toast('同步完成: ' + px.totalConfigCount + ' 条配置');
      redraw();
      refreshPxTables();
    } else {
      toastError('同步失败: ' + JSON.stringify(reply || {}));
    }
  }, function (e) {
    clearToasts();
    toastError('同步失败: ' + errorText(e));
  });
}

function applyProxyConfig() {
  if (!requireSsh()) return Promise.resolve();
  toast('应用反向代理配置...', 0);
  return serverInvoke('ops_proxy_config_apply', { ports: OPS.proxy.ports }).then(function (reply) {
    clearToasts();
    if (reply && reply.success === true) {
      toast(reply.message || '应用完成');
      return loadProxyConfigCount();
    }
    toastError('应用失败: ' + (reply ? JSON.stringify(reply) : '无响应'));
  }, function (e) {
    clearToasts();
    toastError('配置应用失败: ' + errorText(e));
  });
}

function loadProxyConfigCount() {
  return hostInvoke('ops_proxy_config_count', {}).then(function (reply) {
    takeConfigCount(reply || {});
    if (has(reply, 'block_count_today')) OPS.proxy.blockCount = toInt(reply.block_count_today);
    redraw();
  }, function () {});
}

// ---------------------------------------------------------------------------------------
// Location choice of the proxy dialogs

var locationChoice = { wl: null, bl: null, rl: null };

function getAvailableLocations() {
  var px = OPS.proxy;
  var found = [];
  var add = function (loc) {
    if (typeof loc !== 'string' || !loc || loc === '*' || found.indexOf(loc) >= 0) return;
    found.push(loc);
  };
  (Array.isArray(px.locations) ? px.locations : []).forEach(add);
  px.rateLimitRules.forEach(function (r) { add(r.path); });
  px.ipWhitelist.forEach(function (e) { add(e.location || '*'); });
  px.ipBlacklist.forEach(function (e) { add(e.location || '*'); });
  return found.length ? found : ['/'];
}

function getSelectedLocation(which) {
  var chosen = locationChoice[which];
  if (chosen && chosen !== '*') return chosen;
  return getAvailableLocations()[0] || '/';
}

function locationPickerHtml(which) {
  if (!locationChoice[which]) locationChoice[which] = getAvailableLocations()[0];
  return '<span class="loc-label">📍 Location:</span><div class="loc-picker" data-loc="' + which + '">' +
    '<button class="btn btn-sm loc-btn" data-action="toggleLocations" data-which="' + which + '">' +
    '<span class="loc-text">' + esc(locationChoice[which]) + '</span> <small>▼</small></button>' +
    '<div class="loc-drop" hidden></div></div>';
}

ACTIONS.toggleLocations = function (el) {
  var which = el.dataset.which;
  var root = document.querySelector('.loc-picker[data-loc="' + which + '"]');
  var drop = root.querySelector('.loc-drop');
  if (!drop.hidden) {
    drop.hidden = true;
    return;
  }
  drop.innerHTML = getAvailableLocations().map(function (loc) {
    return '<div class="loc-item' + (loc === locationChoice[which] ? ' on' : '') + '" data-action="chooseLocation" ' +
      'data-which="' + which + '" data-loc="' + esc(loc) + '">' + esc(loc) + '</div>';
  }).join('');
  drop.hidden = false;
  wire(drop);
};

ACTIONS.chooseLocation = function (el) {
  var which = el.dataset.which;
  locationChoice[which] = el.dataset.loc;
  var root = el.closest('.loc-picker');
  root.querySelector('.loc-text').textContent = el.dataset.loc;
  root.querySelectorAll('.loc-item').forEach(function (item) {
    item.classList.toggle('on', item === el);
  });
  root.querySelector('.loc-drop').hidden = true;
};

function locationCell(loc) {
  var shown = loc || '*';
  return '<td class="small ' + (shown === '*' ? 'muted' : 'loc-named') + '">' + esc(shown) + '</td>';
}

// ---------------------------------------------------------------------------------------
// Proxy list dialogs

function openPxWhitelistModal() {
  openModal('pxWhitelistModal', {
    title: '✅ IP白名单' + portContext(),
    width: 620,
    body:
      '<div class="ops-add-row">' + locationPickerHtml('wl') +
      '<label>IP/CIDR:</label><input class="f-input" id="pxWlIp" style="width:140px" placeholder="如 10.0.0.0/8">' +
      '<button class="btn btn-primary btn-sm" data-action="pxWlAdd">添加</button>' +
      '<button class="btn btn-green btn-sm" data-action="pxWlAddInternal">一键开放内网</button></div>' +
      '<div class="ops-table-wrap"><table class="ops-table" id="pxWlTable"><thead><tr>' +
      '<th>IP/CIDR</th><th>Location</th><th style="width:60px">操作</th></tr></thead><tbody></tbody></table></div>' +
      '<div class="ops-warn">⚠️ 白名单模式：启用后仅白名单中的 IP 可以访问，其他所有 IP 将被拒绝</div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshPxTables();
}

function openPxBlacklistModal() {
  openModal('pxBlacklistModal', {
    title: '🚫 IP黑名单' + portContext(),
    width: 680,
    body:
      '<div class="ops-add-row">' + locationPickerHtml('bl') +
      '<label>封禁IP:</label><input class="f-input" id="pxBlIp" style="width:140px" placeholder="IP或CIDR，如 1.2.3.4">' +
      '<label>备注:</label><input class="f-input" id="pxBlNote" style="width:100px" placeholder="恶意扫描">' +
      '<button class="btn btn-danger btn-sm" data-action="pxBlAdd">添加并封禁</button></div>' +
      '<div class="ops-table-wrap"><table class="ops-table" id="pxBlTable"><thead><tr>' +
      '<th>封禁 IP</th><th>Location</th><th>备注</th><th>添加时间</th><th style="width:60px">操作</th>' +
      '</tr></thead><tbody></tbody></table></div>' +
      '<div class="ops-note">Location="*" 表示全局封禁</div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshPxTables();
}

function openPxRateLimitModal() {
  openModal('pxRateLimitModal', {
    title: '⚡ 限流规则' + portContext(),
    width: 780,
    body:
      '<div class="ops-add-row">' + locationPickerHtml('rl') +
      '<label>IP范围:</label><select class="f-input" id="pxRlScope" data-action="rlScope" data-event="change">' +
      '<option value="per_ip">单IP（默认）</option><option value="all">所有IP共享</option>' +
      '<option value="specific">指定IP</option></select>' +
      '<input class="f-input" id="pxRlTarget" style="width:110px" placeholder="限流目标IP" hidden>' +
      '<label>速率:</label><input class="f-input" id="pxRlRate" style="width:50px" placeholder="10"><label>r/s</label>' +
      '<label>突发:</label><input class="f-input" id="pxRlBurst" style="width:50px" placeholder="20">' +
      '<button class="btn btn-primary btn-sm" data-action="pxRlAdd">添加</button></div>' +
      '<div class="ops-table-wrap"><table class="ops-table" id="pxRlTable"><thead><tr>' +
      '<th>Location</th><th>IP范围</th><th>速率</th><th>突发</th><th style="width:60px">操作</th>' +
      '</tr></thead><tbody></tbody></table></div>' +
      '<div class="ops-note">路径="*" 表示全局限流，其他路径匹配对应 location</div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshPxTables();
}

ACTIONS.rlScope = function (el) {
  document.getElementById('pxRlTarget').hidden = el.value !== 'specific';
};

function scopeText(rule) {
  if (rule.ip_scope === 'all') return '所有IP共享';
  if (rule.ip_scope === 'specific') return '指定IP: ' + (rule.target_ip || '?');
  return '单IP';
}

function refreshPxTables() {
  var px = OPS.proxy;
  var wl = document.querySelector('#pxWlTable tbody');
  if (wl) {
    wl.innerHTML = px.ipWhitelist.length ? px.ipWhitelist.map(function (e) {
      return '<tr><td class="mono">' + esc(e.ip) + '</td>' + locationCell(e.location) +
        '<td><button class="btn btn-sm btn-danger-text" data-action="pxWlRemove" data-ip="' + esc(e.ip) +
        '" data-loc="' + esc(e.location || '*') + '">删除</button></td></tr>';
    }).join('') : '<tr><td colspan="3" class="ops-empty">暂无白名单</td></tr>';
    wire(wl);
  }
  var bl = document.querySelector('#pxBlTable tbody');
  if (bl) {
    bl.innerHTML = px.ipBlacklist.length ? px.ipBlacklist.map(function (e) {
      return '<tr><td class="mono">' + esc(e.ip) + '</td>' + locationCell(e.location) + '<td>' + esc(e.note) +
        '</td><td class="small muted">' + esc(e.added_at) + '</td>' +
        '<td><button class="btn btn-sm btn-danger-text" data-action="pxBlRemove" data-ip="' + esc(e.ip) +
        '" data-loc="' + esc(e.location || '*') + '">移除</button></td></tr>';
    }).join('') : '<tr><td colspan="5" class="ops-empty">暂无黑名单</td></tr>';
    wire(bl);
  }
  var rl = document.querySelector('#pxRlTable tbody');
  if (rl) {
    rl.innerHTML = px.rateLimitRules.length ? px.rateLimitRules.map(function (r) {
      return '<tr><td class="mono loc-named">' + esc(r.path) + '</td><td>' + esc(scopeText(r)) + '</td><td>' +
        esc(r.rate) + ' r/s</td><td>' + esc(r.burst) + '</td>' +
        '<td><button class="btn btn-sm btn-danger-text" data-action="pxRlRemove" data-path="' + esc(r.path) +
        '" data-scope="' + esc(r.ip_scope) + '" data-target="' + esc(r.target_ip) + '">移除</button></td></tr>';
    }).join('') : '<tr><td colspan="5" class="ops-empty">暂无限流规则</td></tr>';
    wire(rl);
  }
}

// Mirrors a list reply of the proxy rule set.
function takeProxyList(key, reply) {
  var r = reply || {};
  var px = OPS.proxy;
  if (key === 'whitelist') px.ipWhitelist = proxyWhitelistFrom(r.whitelist);
  if (key === 'blacklist') px.ipBlacklist = proxyBlacklistFrom(r.blacklist);
  if (key === 'rules') px.rateLimitRules = rateRulesFrom(r.rules);
  takeConfigCount(r);
  refreshPxTables();
  redraw();
}

function pxWlAdd() {
  var input = document.getElementById('pxWlIp');
  var ip = input ? input.value.trim() : '';
  if (!ip) {
    toast('请输入 IP/CIDR');
    return Promise.resolve();
  }
  var sent = { ip: ip, location: getSelectedLocation('wl') };
  return serverInvoke('ops_proxy_wl_add', sent).then(function (reply) {
    takeProxyList('whitelist', reply);
    input.value = '';
    toast('已添加: ' + ip);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxWlAddInternal() {
  var location = getSelectedLocation('wl');
  var missing = PRIVATE_RANGES.filter(function (range) {
    return !OPS.proxy.ipWhitelist.some(function (e) { return e.ip === range && e.location === location; });
  });
  if (!missing.length) {
    toast('内网 IP 段已存在');
    return Promise.resolve();
  }
  var last = null;
  var failure = null;
  return Promise.all(missing.map(function (range) {
    var sent = { ip: range, location: location };
    return serverInvoke('ops_proxy_wl_add', sent).then(function (reply) {
      last = reply;
    }, function (e) {
      failure = failure || errorText(e);
    });
  })).then(function () {
    if (last) takeProxyList('whitelist', last);
    if (failure) {
      toastError('失败: ' + failure);
      return;
    }
    toast('已添加 ' + missing.length + ' 个内网 IP 段');
  });
}

function pxWlRemove(ip, location) {
  var sent = { ip: ip, location: location || '*' };
  return serverInvoke('ops_proxy_wl_remove', sent).then(function (reply) {
    takeProxyList('whitelist', reply);
    toast('已删除: ' + ip);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxBlAdd() {
  var input = document.getElementById('pxBlIp');
  var noteInput = document.getElementById('pxBlNote');
  var ip = input ? input.value.trim() : '';
  if (!ip) {
    toast('请输入要封禁的IP');
    return Promise.resolve();
  }
  var location = getSelectedLocation('bl');
  var note = noteInput ? noteInput.value.trim() : '';
  var sent = { ip: ip, note: note, location: location };
  return serverInvoke('ops_proxy_bl_add', sent).then(function (reply) {
    takeProxyList('blacklist', reply);
    input.value = '';
    noteInput.value = '';
    toast('已封禁: ' + ip + (location !== '*' ? ' → ' + location : ''));
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxBlRemove(ip, location) {
  var sent = { ip: ip, location: location || '*' };
  return serverInvoke('ops_proxy_bl_remove', sent).then(function (reply) {
    takeProxyList('blacklist', reply);
    toast('已解除: ' + ip);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxRlAdd() {
  var value = function (id) {
    var input = document.getElementById(id);
    return input ? input.value.trim() : '';
  };
  var location = getSelectedLocation('rl');
  var scope = value('pxRlScope') || 'per_ip';
  var target = scope === 'specific' ? value('pxRlTarget') : '';
  var rate = value('pxRlRate') || '10';
  var burst = value('pxRlBurst') || '20';
  var fault = wholeNumber(rate, 100000) === null ? numberFault('速率', 100000, rate)
    : wholeNumber(burst, 100000) === null ? numberFault('突发', 100000, burst) : '';
  if (fault) {
    toast(fault);
    return Promise.resolve();
  }
  return serverInvoke('ops_proxy_rl_add', {
    location: location, rate: rate, burst: burst, ip_scope: scope, target_ip: target
  }).then(function (reply) {
    takeProxyList('rules', reply);
    toast('已添加: ' + location + ' (' + rate + ' r/s)');
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxRlRemove(path, scope, target) {
  return serverInvoke('ops_proxy_rl_remove', {
    location: path, ip_scope: scope || '', target_ip: target || ''
  }).then(function (reply) {
    takeProxyList('rules', reply);
    toast('已移除: ' + path);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

ACTIONS.pxWlAdd = function () { return pxWlAdd(); };
ACTIONS.pxWlAddInternal = function () { return pxWlAddInternal(); };
ACTIONS.pxWlRemove = function (el) { return pxWlRemove(el.dataset.ip, el.dataset.loc); };
ACTIONS.pxBlAdd = function () { return pxBlAdd(); };
ACTIONS.pxBlRemove = function (el) { return pxBlRemove(el.dataset.ip, el.dataset.loc); };
ACTIONS.pxRlAdd = function () { return pxRlAdd(); };
ACTIONS.pxRlRemove = function (el) { return pxRlRemove(el.dataset.path, el.dataset.scope, el.dataset.target); };

function openPxBlockLogModal() {
  if (!requireSsh()) return;
  openModal('pxBlockLogModal', {
    title: '反向代理拦截日志 — access.log 429',
    width: 780,
    body:
      '<div class="ops-add-row"><span class="log-total">今日拦截: ' + OPS.proxy.blockCount + ' 次</span>' +
      '<span class="ops-spacer"></span><button class="btn btn-sm" data-action="refreshProxyBlockLog">刷新</button></div>' +
      '<div class="log-box" id="pxBlockLogBox"></div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshProxyBlockLog();
}

function refreshProxyBlockLog() {
  if (!requireSsh()) return Promise.resolve();
  var box = document.getElementById('pxBlockLogBox');
  if (!box) return Promise.resolve();
  box.innerHTML = '<div class="log-wait">加载中...</div>';
  return serverInvoke('ops_exec_cmd', { op: 'proxy_block_log', args: {} }).then(function (reply) {
    if (reply && reply.success === false) throw new Error(reply.stderr || '');
    var out = String((reply && reply.stdout) || '');
    if (!out.trim()) {
      box.innerHTML = '<div class="log-none">今日无限流记录</div>';
      return;
    }
    box.innerHTML = '<pre class="log-pre"></pre>';
    box.firstChild.textContent = out;
  }, function () {
    box.innerHTML = '<div class="log-failed">加载失败</div>';
  });
}

ACTIONS.refreshProxyBlockLog = function () { return refreshProxyBlockLog(); };
