// The protection page: SSH profiles and connection, the host firewall frame and the reverse
// proxy frame. The page holds display state only; every server action is an "ops_" command.
'use strict';

var OPS = {
  sshProfiles: [],
  sshCurIdx: -1,
  sshConnectedIdx: -1,
  _selPort: undefined,
  _connecting: false,
  _fwInstalling: false,
  firewall: {
    fwType: undefined,
    installed: false,
    enabled: false,
    totalToday: 0,
    whitelist: [],
    blacklist: []
  },
  proxy: {
    engine: '',
    active: false,
    ipWhitelist: [],
    ipBlacklist: [],
    rateLimitRules: [],
    blockCount: 0,
    totalConfigCount: 0,
    listeningPorts: [],
    ports: [],
    enabled: false,
    locations: ['/']
  }
};

// Waits of the page in milliseconds (tests shorten them).
var OPS_TIMING = { init: 500, retry: 500, poll: 2000, installDone: 1000, confirm: 5000 };

var ALL_PORTS = '所有端口';
var PRIVATE_RANGES = ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16'];

// ---------------------------------------------------------------------------------------
// Shared page functions

var esc = escapeHtml;

function errorText(e) {
  return e && e.message !== undefined ? e.message : String(e);
}

function toast(text, duration) {
  var holder = document.getElementById('toastHolder');
  if (!holder) {
    holder = document.createElement('div');
    holder.id = 'toastHolder';
    document.body.appendChild(holder);
  }
  var item = document.createElement('div');
  item.className = 'toast';
  item.textContent = String(text);
  holder.appendChild(item);
  var ms = duration === undefined || duration === null ? 2000 : duration;
  if (ms > 0) {
    setTimeout(function () { item.remove(); }, ms);
  }
  return item;
}

function clearToasts() {
  document.querySelectorAll('.toast').forEach(function (item) { item.remove(); });
}

function closeModal(id) {
  var element = document.getElementById(id);
  if (element) element.remove();
}

// Row and button actions: elements carry data-action (data-event for other events than
// click) and their values in data attributes; wire() attaches ACTIONS[name](element, event).
var ACTIONS = {};

function wire(root) {
  if (!root) return;
  var nodes = root.querySelectorAll('[data-action]');
  for (var i = 0; i < nodes.length; i++) {
    (function (node) {
      if (node.__wired) return;
      var handler = ACTIONS[node.dataset.action];
      if (typeof handler !== 'function') return;
      node.__wired = true;
      node.addEventListener(node.dataset.event || 'click', function (event) {
        handler(node, event);
      });
    })(nodes[i]);
  }
}

// A dialog: overlay with a box, header (title, ✕), body and an optional footer. A click on
// the overlay outside the box closes it unless `keep` is set.
function openModal(id, options) {
  closeModal(id);
  var overlay = document.createElement('div');
  overlay.className = 'ops-overlay';
  overlay.id = id;
  overlay.innerHTML =
    '<div class="ops-modal" style="width:' + (options.width || 520) + 'px">' +
    '<div class="ops-modal-head"><span class="ops-modal-title"></span>' +
    (options.noClose ? '' : '<button class="ops-close" data-action="closeModal">✕</button>') +
    '</div><div class="ops-modal-body">' + (options.body || '') + '</div>' +
    (options.footer ? '<div class="ops-modal-foot">' + options.footer + '</div>' : '') +
    '</div>';
  overlay.querySelector('.ops-modal-title').textContent = options.title;
  if (!options.keep) {
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) overlay.remove();
    });
  }
  document.body.appendChild(overlay);
  wire(overlay);
  return overlay;
}

ACTIONS.closeModal = function (element) {
  var overlay = element.closest('.ops-overlay');
  if (overlay) overlay.remove();
};

function toastError(text) {
  var overlay = openModal('errorModal', {
    title: '❌ 错误',
    width: 520,
    body: '<pre class="ops-error-text"></pre>'
  });
  overlay.querySelector('.ops-error-text').textContent = String(text);
  return overlay;
}

function isConnected() {
  return OPS.sshConnectedIdx >= 0 && OPS.sshConnectedIdx === OPS.sshCurIdx;
}

function requireSsh() {
  if (!isConnected()) {
    toast('请先连接SSH');
    return false;
  }
  return true;
}

function hasChosenProfile() {
  return OPS.sshCurIdx >= 0 && OPS.sshCurIdx < OPS.sshProfiles.length;
}

// The chosen profile with its defaults (port "22", user "root", other fields empty).
function curProfile() {
  var p = hasChosenProfile() ? OPS.sshProfiles[OPS.sshCurIdx] : {};
  return {
    name: p.name || '',
    host: p.host || '',
    port: p.port ? String(p.port) : '22',
    user: p.user || 'root',
    password: p.password || '',
    keyPath: p.keyPath || ''
  };
}

function profileDisplayName(p) {
  if (!p) return '';
  if (p.name) return p.name;
  if (p.user) return p.user + '@' + (p.host || '');
  if (p.host) return p.host;
  return '未命名';
}

function newProfile() {
  return { name: '', host: '', port: '22', user: 'root', keyPath: '' };
}

// ---------------------------------------------------------------------------------------
// Profiles

function loadProfilesFromDb() {
  return hostInvoke('ops_ssh_load_profiles', {}).then(function (reply) {
    var list = Array.isArray(reply) ? reply : reply && Array.isArray(reply.profiles) ? reply.profiles : [];
    OPS.sshProfiles = list.filter(function (p) { return p && typeof p === 'object'; });
    OPS.sshCurIdx = OPS.sshProfiles.length ? 0 : -1;
  }, function (e) {
    console.log('[SSH] 加载配置失败:', errorText(e));
    OPS.sshProfiles = [];
    OPS.sshCurIdx = -1;
  });
}

// A profile as the host receives it: the password only where the user typed one.
function profileToSend(p) {
  var sent = {
    name: p.name || '',
    host: p.host || '',
    port: p.port ? String(p.port) : '22',
    user: p.user || 'root',
    keyPath: p.keyPath || ''
  };
  if (p.id) sent.id = p.id;
  if (p.password) sent.password = p.password;
  return sent;
}

var profileSaves = Promise.resolve(true);

function profilesPending() {
  return OPS.sshProfiles.some(function (p) { return !p.id || !!p.password; });
}

// Saves the whole list (one save at a time, in order). The reply's profiles give each sent
// profile its id and take the typed password out of the page. Resolves true on success.
function saveProfiles() {
  profileSaves = profileSaves.then(function () {
    var sent = OPS.sshProfiles.slice();
    console.log('[SSH] 保存配置, 数量=' + sent.length);
    return hostInvoke('ops_ssh_save_profiles', sent.map(profileToSend)).then(function (reply) {
      console.log('[SSH] 保存成功:', JSON.stringify(reply));
      var stored = reply && Array.isArray(reply.profiles) ? reply.profiles : [];
      sent.forEach(function (p, i) {
        var back = stored[i];
        if (!back || typeof back !== 'object') return;
        p.id = back.id;
        p.has_password = !!back.has_password;
        delete p.password;
      });
      return true;
    }, function (e) {
      console.log('[SSH] 保存失败:', errorText(e));
      throw e;
    });
  }).then(function () { return true; }, function (e) {
    lastSaveError = errorText(e);
    return false;
  });
  return profileSaves;
}
var lastSaveError = '';

function switchProfile(step) {
  var n = OPS.sshProfiles.length;
  if (n < 2) return;
  OPS.sshCurIdx = (((OPS.sshCurIdx + step) % n) + n) % n;
  saveProfiles();
  renderSshBar();
  renderContent();
}

function selectProfile(index) {
  OPS.sshCurIdx = index;
  profileListOpen = false;
  saveProfiles();
  renderSshBar();
  renderContent();
}

function addProfile() {
  OPS.sshProfiles.push(newProfile());
  OPS.sshCurIdx = OPS.sshProfiles.length - 1;
  profileListOpen = false;
  renderSshBar();
  openSshConfig();
}

function deleteProfile(index) {
  if (index < 0 || index >= OPS.sshProfiles.length) return;
  OPS.sshProfiles.splice(index, 1);
  // The connected profile keeps its mark when one before it goes.
  if (OPS.sshConnectedIdx === index) OPS.sshConnectedIdx = -1;
  else if (OPS.sshConnectedIdx > index) OPS.sshConnectedIdx -= 1;
  var n = OPS.sshProfiles.length;
  if (n === 0) OPS.sshCurIdx = -1;
  else if (OPS.sshCurIdx >= n) OPS.sshCurIdx = n - 1;
  saveProfiles();
  renderSshBar();
  renderContent();
}

// ---------------------------------------------------------------------------------------
// The top bar

var profileListOpen = false;

function renderSshBar() {
  var bar = document.getElementById('sshTopbar');
  if (!bar) return;
  var n = OPS.sshProfiles.length;
  var chosen = hasChosenProfile();
  var connected = isConnected();
  var current = chosen ? OPS.sshProfiles[OPS.sshCurIdx] : null;
  var pill = chosen
    ? esc(profileDisplayName(current))
    : '<span class="muted">无连接</span>';
  var rows = '';
  if (!n) {
    rows = '<div class="ssh-list-empty">暂无连接</div>';
  } else {
    OPS.sshProfiles.forEach(function (p, i) {
      rows +=
        '<div class="ssh-list-row' + (i === OPS.sshCurIdx ? ' chosen' : '') +
        '" data-action="selectProfile" data-index="' + i + '"><span class="ssh-list-name">' +
        esc(profileDisplayName(p)) + '</span><button class="ssh-list-del" title="删除" ' +
        'data-action="deleteProfile" data-index="' + i + '">✕</button></div>';
    });
  }
  bar.innerHTML =
    '<span class="ssh-label">SSH</span>' +
    '<div class="ssh-switch">' +
    '<button class="ssh-arrow" data-action="switchProfile" data-step="-1"' +
    (n < 2 ? ' disabled' : '') + '>◀</button>' +
    '<button class="ssh-pill' + (connected ? ' on' : '') + '" title="点击切换" ' +
    'data-action="toggleProfileList">' + pill + ' <small>▼</small></button>' +
    '<button class="ssh-arrow" data-action="switchProfile" data-step="1"' +
    (n < 2 ? ' disabled' : '') + '>▶</button></div>' +
    '<span class="ssh-spacer"></span>' +
    '<span class="ssh-dot' + (connected ? ' on' : '') + '"></span>' +
    '<span class="ssh-state' + (connected ? ' on' : '') + '">' +
    (connected ? '已连接' : '未连接') + '</span>' +
    (connected
      ? '<button class="btn" data-action="doDisconnect">断开</button>'
      : '<button class="btn btn-primary" data-action="doConnect"' +
        (chosen && current.host ? '' : ' disabled') + '>连接</button>') +
    '<button class="btn ssh-gear" title="编辑连接" data-action="openSshConfig"' +
    (chosen ? '' : ' disabled') + '>⚙</button>' +
    '<div class="ssh-list" id="sshProfileList"' + (profileListOpen ? '' : ' hidden') + '>' +
    '<div class="ssh-list-caption">连接列表</div>' + rows +
    '<div class="ssh-list-sep"></div>' +
    '<button class="btn btn-primary ssh-list-add" data-action="addProfile">+ 新建连接</button>' +
    '</div>';
  wire(bar);
}

ACTIONS.switchProfile = function (el) { switchProfile(Number(el.dataset.step)); };
ACTIONS.toggleProfileList = function () {
  profileListOpen = !profileListOpen;
  var list = document.getElementById('sshProfileList');
  if (list) list.hidden = !profileListOpen;
};
ACTIONS.selectProfile = function (el) { selectProfile(Number(el.dataset.index)); };
ACTIONS.deleteProfile = function (el, event) {
  event.stopPropagation();
  deleteProfile(Number(el.dataset.index));
};
ACTIONS.addProfile = function () { addProfile(); };
ACTIONS.doConnect = function () { doConnect(); };
ACTIONS.doDisconnect = function () { doDisconnect(); };
ACTIONS.openSshConfig = function () { openSshConfig(); };

// The profile dialog of the chosen profile. The password field always starts empty: an
// empty field keeps the stored password.
var sshConfigDialog = null;

function openSshConfig() {
  var p = curProfile();
  if (sshConfigDialog) sshConfigDialog.remove();
  sshConfigDialog = openModal('sshConfigModal', {
    title: '⚙ SSH 连接配置',
    width: 420,
    body:
      '<label class="f-label">连接名称</label>' +
      '<input class="f-input" id="sshName" placeholder="如：生产服务器" value="' + esc(p.name) + '">' +
      '<div class="f-row"><div class="f-grow"><label class="f-label">主机</label>' +
      '<input class="f-input" id="sshHost" placeholder="192.168.1.1" value="' + esc(p.host) + '">' +
      '</div><div class="f-port"><label class="f-label">端口</label>' +
      '<input class="f-input" id="sshPort" placeholder="22" value="' + esc(p.port || '22') + '">' +
      '</div></div>' +
      '<div class="f-row"><div class="f-grow"><label class="f-label">用户</label>' +
      '<input class="f-input" id="sshUser" placeholder="root" value="' + esc(p.user || 'root') + '">' +
      '</div><div class="f-grow"><label class="f-label">密码</label>' +
      '<input class="f-input" id="sshPassword" type="password" placeholder="留空不修改" ' +
      'autocomplete="new-password"></div></div>' +
      '<label class="f-label">密钥路径（可选）</label>' +
      '<input class="f-input" id="sshKeyPath" placeholder="~/.ssh/id_rsa" value="' + esc(p.keyPath) + '">',
    footer:
      '<button class="btn" data-action="closeModal">取消</button>' +
      '<button class="btn btn-primary" data-action="saveSshProfile">保存</button>'
  });
  return sshConfigDialog;
}

function saveSshProfile() {
  var field = function (id) {
    var input = document.getElementById(id);
    return input ? input.value.trim() : '';
  };
  if (!hasChosenProfile()) {
    OPS.sshProfiles.push(newProfile());
    OPS.sshCurIdx = OPS.sshProfiles.length - 1;
  }
  var p = OPS.sshProfiles[OPS.sshCurIdx];
  p.name = field('sshName');
  p.host = field('sshHost');
  p.port = field('sshPort') || '22';
  p.user = field('sshUser') || 'root';
  p.keyPath = field('sshKeyPath');
  var password = document.getElementById('sshPassword');
  if (password && password.value !== '') p.password = password.value;
  if (sshConfigDialog) sshConfigDialog.remove();
  sshConfigDialog = null;
  saveProfiles();
  renderSshBar();
  toast('配置已保存');
}
ACTIONS.saveSshProfile = function () { saveSshProfile(); };

// ---------------------------------------------------------------------------------------
// Connection

function doConnect() {
  if (!hasChosenProfile()) {
    toast('请先新建连接');
    return Promise.resolve();
  }
  if (!OPS.sshProfiles[OPS.sshCurIdx].host) {
    openSshConfig();
    toast('请先配置主机地址');
    return Promise.resolve();
  }
  toast('连接中...', 0);
  OPS._connecting = true;
  var index = OPS.sshCurIdx;
  var failed = function (message) {
    clearToasts();
    toastError('失败: ' + message);
    OPS._connecting = false;
  };
  // A new profile gets its id, and a typed password reaches the host, with this save.
  var saved = profilesPending() ? saveProfiles() : profileSaves.then(function () { return true; });
  return saved.then(function (ok) {
    var profile = OPS.sshProfiles[index];
    if (!ok || !profile || !profile.id) {
      failed(lastSaveError || '连接配置未保存');
      return;
    }
    return hostInvoke('ops_ssh_connect', { profile_id: profile.id }).then(function (reply) {
      clearToasts();
      var success = !!(reply && reply.success === true);
      if (success) {
        OPS.sshConnectedIdx = index;
        toast('已连接: ' + ((reply && reply.server_type) || profile.host));
      } else {
        toastError('失败: ' + ((reply && reply.error) || ''));
      }
      renderSshBar();
      var status = loadSshStatus();
      if (!success) {
        OPS._connecting = false;
        return status;
      }
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
        refreshListeningPorts();
        OPS._connecting = false;
      });
    }, function (e) {
      failed(errorText(e));
    });
  });
}

function doDisconnect() {
  return hostInvoke('ops_ssh_disconnect', {}).then(function () {
    OPS.sshConnectedIdx = -1;
    toast('已断开');
    renderSshBar();
    renderContent();
  }, function () {});
}

function has(reply, key) {
  return !!reply && typeof reply === 'object' && Object.prototype.hasOwnProperty.call(reply, key);
}

function toInt(value) {
  var n = parseInt(value, 10);
  return isNaN(n) ? 0 : n;
}

function positivePorts(list) {
  if (!Array.isArray(list)) return [];
  return list.map(function (p) { return parseInt(p, 10); })
    .filter(function (p) { return p > 0 && String(p) !== 'NaN'; });
}

function proxyWhitelistFrom(list) {
  return (Array.isArray(list) ? list : []).map(function (entry) {
    return typeof entry === 'string' ? { ip: entry, note: '', location: '*' } : entry;
  }).filter(function (entry) { return entry && typeof entry === 'object'; });
}

function proxyBlacklistFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (entry) {
    return entry && typeof entry === 'object';
  }).map(function (entry) {
    return entry.location ? entry : Object.assign({}, entry, { location: '*' });
  });
}

function rateRulesFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (rule) {
    return rule && typeof rule === 'object';
  }).map(function (rule) {
    return Object.assign({}, rule, {
      ip_scope: rule.ip_scope || 'per_ip',
      target_ip: rule.target_ip || ''
    });
  });
}

// Status load: the connection mark, and only those parts of the state whose keys the reply
// holds (a reply without them leaves what the syncs filled).
function loadSshStatusAsync() {
  return hostInvoke('ops_ssh_status', {}).then(function (reply) {
    var r = reply || {};
    OPS.sshConnectedIdx = r.connected === true ? OPS.sshCurIdx : -1;
    if (r.connected === true && r.host && hasChosenProfile() && !OPS.sshProfiles[OPS.sshCurIdx].host) {
      var p = OPS.sshProfiles[OPS.sshCurIdx];
      p.host = String(r.host);
      p.port = r.port ? String(r.port) : '22';
      p.user = r.user ? String(r.user) : '';
      saveProfiles();
    }
    var fw = OPS.firewall;
    if (has(r, 'ip_block_items')) fw.blacklist = Array.isArray(r.ip_block_items) ? r.ip_block_items : [];
    if (has(r, 'ip_block_total')) fw.totalToday = toInt(r.ip_block_total);
    var px = OPS.proxy;
    if (has(r, 'proxy_ip_whitelist')) px.ipWhitelist = proxyWhitelistFrom(r.proxy_ip_whitelist);
    if (has(r, 'proxy_ip_blacklist')) px.ipBlacklist = proxyBlacklistFrom(r.proxy_ip_blacklist);
    if (has(r, 'proxy_rate_limit_rules')) px.rateLimitRules = rateRulesFrom(r.proxy_rate_limit_rules);
    if (has(r, 'proxy_block_count')) px.blockCount = toInt(r.proxy_block_count);
    if (has(r, 'proxy_total_config_count')) px.totalConfigCount = toInt(r.proxy_total_config_count);
    if (has(r, 'proxy_enabled')) px.enabled = r.proxy_enabled === true;
    if (has(r, 'proxy_ports')) px.ports = positivePorts(r.proxy_ports);
    return r;
  });
}

function loadSshStatus() {
  return loadSshStatusAsync().then(function () {
    renderSshBar();
    renderFlow();
    renderContent();
    if (isConnected() && OPS.firewall.fwType === undefined && !OPS._connecting) {
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
      });
    }
  }, function () {
    renderSshBar();
  });
}

function autoDetectFirewall() {
  toast('正在检测防火墙和代理...', 5000);
  var fw = hostInvoke('ops_firewall_detect', {}).then(function (reply) {
    var r = reply || {};
    OPS.firewall.fwType = r.type || '';
    OPS.firewall.installed = r.installed === true;
    OPS.firewall.enabled = r.enabled === true;
  }, function (e) {
    console.log('[OPS] 防火墙检测失败:', errorText(e));
    OPS.firewall.fwType = '__error';
  });
  var px = hostInvoke('ops_proxy_detect', {}).then(function (reply) {
    var r = reply || {};
    OPS.proxy.engine = r.engine || '';
    OPS.proxy.active = r.active === true;
  }, function (e) {
    console.log('[OPS] 代理检测失败:', errorText(e));
    OPS.proxy.engine = '__error';
  });
  return Promise.all([fw, px]).then(function () { renderContent(); });
}

// ---------------------------------------------------------------------------------------
// Topology column, content column, action bar

function renderFlow() {
  var col = document.getElementById('flowCol');
  if (!col) return;
  var node = function (kind, icon, title, sub) {
    return '<div class="flow-node ' + kind + '"><div class="flow-icon">' + icon + '</div>' +
      '<div class="flow-title">' + title + '</div>' +
      (sub ? '<div class="flow-sub">' + esc(sub) + '</div>' : '') + '</div>';
  };
  var line = '<div class="flow-line"></div>';
  col.innerHTML =
    node('internet', '🌐', '互联网') + line +
    node('cloud', '☁️', '云防火墙') + line +
    node('host', '🛡️', '主机防火墙', '拦截 ' + OPS.firewall.totalToday + ' 次') + line +
    node('proxy', '⚙️', '反向代理', 'OpenResty') + line +
    node('app', '🖥️', '应用服务');
}

function renderContent() {
  var col = document.getElementById('contentCol');
  if (!col) return;
  col.innerHTML = renderFirewallFrame() + renderProxyFrame();
  wire(col);
}

function renderActionBar() {
  var bar = document.getElementById('actionBar');
  if (bar) bar.innerHTML = '';
}

function redraw() {
  renderFlow();
  renderContent();
}

// ---------------------------------------------------------------------------------------
// Firewall frame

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
  if (fw.fwType === '__error') {
    row = '<span class="tag tag-red">检测失败</span>' + detect;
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

ACTIONS.detectFirewall = function () { detectFirewall(); };
ACTIONS.enableFirewall = function () { enableFirewall(); };
ACTIONS.installFirewall = function (el) { installFirewall(el.dataset.type); };
ACTIONS.syncFromHost = function () { syncFromHost(); };
ACTIONS.openWhitelistModal = function () { openWhitelistModal(); };
ACTIONS.openBlacklistModal = function () { openBlacklistModal(); };
ACTIONS.openAttackLogModal = function () { openAttackLogModal(); };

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
  return hostInvoke('ops_sync_from_host', {}).then(function (reply) {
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
  return hostInvoke('ops_firewall_detect', {}).then(function (reply) {
    clearToasts();
    var r = reply || {};
    var fw = OPS.firewall;
    if (r.installed === true) {
      fw.fwType = r.type || '';
      fw.installed = true;
      fw.enabled = r.enabled === true;
      toast('检测到: ' + fw.fwType + (fw.enabled ? ' (已启用)' : ' (未启用)'));
    } else {
      fw.fwType = r.type || '';
      fw.installed = false;
      fw.enabled = false;
      toast('未检测到防火墙');
    }
    renderContent();
  }, function (e) {
    clearToasts();
    toastError('失败: ' + errorText(e));
  });
}

function enableFirewall() {
  if (!requireSsh()) return Promise.resolve();
  toast('启用中...', 0);
  return hostInvoke('ops_firewall_enable', {}).then(function (reply) {
    clearToasts();
    if (reply && reply.success === true) {
      OPS.firewall.enabled = true;
      renderContent();
      toast('已启用');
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
  return hostInvoke('ops_firewall_install', { type: kind }).then(function (reply) {
    done();
    if (reply && reply.success === true) {
      OPS.firewall.fwType = kind;
      OPS.firewall.installed = true;
      OPS.firewall.enabled = true;
      renderContent();
      toast(kind + ' 安装成功');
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

// ---------------------------------------------------------------------------------------
// Port picker of the whitelist and blacklist dialogs

var pickerSelections = { wl: [ALL_PORTS], bl: [ALL_PORTS] };
var portListCache = null;

function loadPortList() {
  if (portListCache) return Promise.resolve(portListCache);
  if (!isConnected()) return Promise.resolve([]);
  return hostInvoke('ops_listening_ports', {}).then(function (reply) {
    var list = Array.isArray(reply) ? reply : [];
    portListCache = list;
    return list;
  }, function () { return []; });
}

function pickerText(selection) {
  if (selection.length === 1 && selection[0] === ALL_PORTS) return ALL_PORTS;
  if (selection.length <= 2) return selection.join(', ');
  return selection.length + ' 个端口';
}

function pickerHtml(which) {
  return '<div class="picker" data-picker="' + which + '">' +
    '<button class="btn btn-sm picker-btn" data-action="togglePicker" data-which="' + which + '">' +
    '<span class="picker-text">' + esc(pickerText(pickerSelections[which])) + '</span> <small>▼</small>' +
    '</button><div class="picker-drop" hidden></div></div>';
}

function pickerRoot(which) {
  return document.querySelector('.picker[data-picker="' + which + '"]');
}

function pickerCheck(which, value, label, extraClass) {
  var checked = pickerSelections[which].indexOf(value) >= 0;
  return '<label class="picker-item' + (extraClass || '') + '"><input type="checkbox" data-action="pickPort" ' +
    'data-event="change" data-which="' + which + '" value="' + esc(value) + '"' + (checked ? ' checked' : '') +
    '> ' + esc(label) + '</label>';
}

function renderPickerDrop(which, ports) {
  var root = pickerRoot(which);
  if (!root) return;
  var drop = root.querySelector('.picker-drop');
  var html = pickerCheck(which, ALL_PORTS, ALL_PORTS, ' picker-all');
  if (ports) {
    ports.forEach(function (port) {
      if (!port || port.value === undefined || port.value === null) return;
      var value = String(port.value);
      html += pickerCheck(which, value, port.label ? String(port.label) : value);
    });
    html += '<input class="f-input picker-custom" placeholder="自定义端口，回车添加..." ' +
      'data-action="pickCustom" data-event="keydown" data-which="' + which + '">' +
      '<button class="btn btn-primary btn-sm picker-done" data-action="closePicker" ' +
      'data-which="' + which + '">完成</button>';
  }
  drop.innerHTML = html;
  wire(drop);
}

function updatePicker(which) {
  var root = pickerRoot(which);
  if (!root) return;
  root.querySelector('.picker-text').textContent = pickerText(pickerSelections[which]);
  root.querySelectorAll('.picker-drop input[type=checkbox]').forEach(function (box) {
    box.checked = pickerSelections[which].indexOf(box.value) >= 0;
  });
}

function pickerChange(which, value, on) {
  var selection = pickerSelections[which];
  if (value === ALL_PORTS) {
    selection = [ALL_PORTS];
  } else {
    selection = selection.filter(function (v) { return v !== ALL_PORTS && v !== value; });
    if (on) selection.push(value);
    if (!selection.length) selection = [ALL_PORTS];
  }
  pickerSelections[which] = selection;
  updatePicker(which);
}

// The ports an add uses.
function pickerPorts(which) {
  var selection = pickerSelections[which];
  if (!selection.length || selection[0] === ALL_PORTS) return [ALL_PORTS];
  return selection.slice();
}

ACTIONS.togglePicker = function (el) {
  var which = el.dataset.which;
  var drop = pickerRoot(which).querySelector('.picker-drop');
  if (!drop.hidden) {
    drop.hidden = true;
    return;
  }
  drop.hidden = false;
  renderPickerDrop(which, null);
  loadPortList().then(function (ports) {
    if (!drop.hidden) renderPickerDrop(which, ports);
  });
};
ACTIONS.pickPort = function (el) { pickerChange(el.dataset.which, el.value, el.checked); };
ACTIONS.pickCustom = function (el, event) {
  if (event.key !== 'Enter') return;
  var value = el.value.trim();
  el.value = '';
  if (!value) return;
  var which = el.dataset.which;
  if (pickerSelections[which].indexOf(value) < 0) {
    pickerChange(which, value, true);
    var drop = pickerRoot(which).querySelector('.picker-drop');
    var custom = document.createElement('div');
    custom.innerHTML = pickerCheck(which, value, value);
    drop.insertBefore(custom.firstChild, drop.querySelector('.picker-custom'));
    wire(drop);
  }
};
ACTIONS.closePicker = function (el) {
  pickerRoot(el.dataset.which).querySelector('.picker-drop').hidden = true;
};

// A click outside a drop-down and its button closes it.
document.addEventListener('mousedown', function (event) {
  document.querySelectorAll('.picker, .loc-picker').forEach(function (root) {
    if (!root.contains(event.target)) {
      var drop = root.querySelector('.picker-drop, .loc-drop');
      if (drop) drop.hidden = true;
    }
  });
});

// ---------------------------------------------------------------------------------------
// Firewall whitelist

function searchHtml(tableId) {
  return '<input class="f-input ops-search" placeholder="搜索..." data-action="filterRows" ' +
    'data-event="input" data-table="' + tableId + '">';
}

ACTIONS.filterRows = function (el) {
  var needle = el.value.toLowerCase();
  document.querySelectorAll('#' + el.dataset.table + ' tr[data-key]').forEach(function (row) {
    row.hidden = row.dataset.key.toLowerCase().indexOf(needle) < 0;
  });
};

function openWhitelistModal() {
  var overlay = openModal('fwWhitelistModal', {
    title: '✅ IP白名单管理',
    width: 620,
    body:
      '<div class="ops-add-row">' +
      '<label>允许的IP:</label><input class="f-input" id="wlIp" style="width:140px" ' +
      'placeholder="IP或CIDR，如 10.0.0.0/8">' +
      '<label>目标端口:</label>' + pickerHtml('wl') +
      '<label>备注:</label><input class="f-input" id="wlNote" style="width:100px" placeholder="可选">' +
      '<button class="btn btn-primary btn-sm" data-action="wlAdd">添加并应用</button>' +
      '<button class="btn btn-green btn-sm" data-action="wlAddInternal">一键开放内网</button></div>' +
      searchHtml('fwWlTable') +
      '<div class="ops-table-wrap"><table class="ops-table" id="fwWlTable"><thead><tr>' +
      '<th>允许的 IP/IP段</th><th>访问 目标端口</th><th>备注</th><th style="width:60px">操作</th>' +
      '</tr></thead><tbody></tbody></table></div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshFirewallTables();
  return overlay;
}

function refreshFirewallTables() {
  var wl = document.querySelector('#fwWlTable tbody');
  if (wl) {
    var list = normalizeWhitelist(OPS.firewall.whitelist);
    wl.innerHTML = list.length ? list.map(function (e) {
      var key = e.from + '|' + e.to;
      return '<tr data-key="' + esc(key) + '"><td class="mono">' + esc(e.from) + '</td><td class="mono">' +
        esc(e.to) + '</td><td' + (e.protected ? ' class="muted small"' : '') + '>' + esc(e.note) + '</td><td>' +
        (e.protected
          ? '<span title="系统默认">🔒</span>'
          : '<button class="btn btn-sm btn-danger-text" data-action="wlRemove" data-key="' + esc(key) +
            '">删除</button>') +
        '</td></tr>';
    }).join('') : '<tr><td colspan="4" class="ops-empty">暂无白名单</td></tr>';
    wire(wl);
  }
  var bl = document.querySelector('#fwBlTable tbody');
  if (bl) {
    var black = normalizeBlacklist(OPS.firewall.blacklist);
    bl.innerHTML = black.length ? black.map(function (e, i) {
      return '<tr data-key="' + esc(e.from + '|' + (e.to || ALL_PORTS)) + '"><td class="mono">' + esc(e.from) +
        '</td><td class="mono">' + esc(e.to || ALL_PORTS) + '</td><td>' + esc(e.note) + '</td><td>' +
        '<button class="btn btn-sm btn-danger-text" data-action="blRemove" data-index="' + i +
        '">移除</button></td></tr>';
    }).join('') : '<tr><td colspan="4" class="ops-empty">暂无黑名单</td></tr>';
    wire(bl);
  }
}

function saveWhitelist() {
  return hostInvoke('ops_wl_save', { whitelist: normalizeWhitelist(OPS.firewall.whitelist) })
    .catch(function (e) { console.log('保存白名单失败:', errorText(e)); });
}

function loadWhitelistFromDb() {
  return hostInvoke('ops_wl_list', {}).then(function (reply) {
    var list = reply;
    if (typeof reply === 'string') {
      try { list = JSON.parse(reply); } catch (e) { list = []; }
    }
    OPS.firewall.whitelist = Array.isArray(list) ? list : [];
    renderContent();
  }, function () {});
}

function portText(ports) {
  return ports.length > 1 ? ports.length + ' 个端口' : ports[0];
}

// The operation and parameters of a rule change: the "_port" form with the target, or the
// plain form with the address alone for all ports (the target text is no parameter value).
function ruleOperation(kind, from, to) {
  return to === ALL_PORTS || !to
    ? { op: kind, params: { from: from } }
    : { op: kind + '_port', params: { from: from, to: to } };
}

// Runs the firewall operation for each port and waits for all; gives the ports whose
// operation failed with the first failure's message.
function applyToPorts(kind, from, ports) {
  var type = getFwType();
  return Promise.all(ports.map(function (port) {
    var rule = ruleOperation(kind, from, port);
    return fwExec(type, rule.op, rule.params).then(function () { return null; }, function (e) {
      return { port: port, message: errorText(e) };
    });
  })).then(function (outcomes) {
    var failures = outcomes.filter(function (o) { return o; });
    return {
      failed: failures.map(function (f) { return f.port; }),
      message: failures.length ? failures[0].message : ''
    };
  });
}

// Takes out the entries this add created whose operation failed.
function withoutFailed(list, added, failedPorts) {
  return list.filter(function (entry) {
    return !added.some(function (a) {
      return a === entry && failedPorts.indexOf(a.to) >= 0;
    });
  });
}

// Adds {from, to: port, note} to the firewall list `key` for each port that has no such rule
// yet, applies them with the operation `kind` and waits: entries whose operation failed are
// taken out again and the failure shown. Gives null when every rule existed already, else a
// promise of the ports applied.
function addFirewallRules(key, kind, from, note, ports) {
  var normalize = key === 'whitelist' ? normalizeWhitelist : normalizeBlacklist;
  var list = normalize(OPS.firewall[key]);
  var added = [];
  ports.forEach(function (port) {
    var entry = { from: from, to: port, note: note };
    if (!list.some(function (e) { return sameRule({ from: e.from, to: e.to || ALL_PORTS }, entry); })) {
      list.push(entry);
      added.push(entry);
    }
  });
  if (!added.length) return null;
  var changed = function () {
    if (key === 'whitelist') saveWhitelist();
    refreshFirewallTables();
    redraw();
  };
  OPS.firewall[key] = list;
  changed();
  return applyToPorts(kind, from, ports).then(function (outcome) {
    if (outcome.failed.length) {
      OPS.firewall[key] = withoutFailed(OPS.firewall[key], added, outcome.failed);
      changed();
      toastError('失败: ' + outcome.message);
    }
    return ports.filter(function (p) { return outcome.failed.indexOf(p) < 0; });
  });
}

// What is typed into a list's add form ("wl" or "bl").
function ruleForm(prefix) {
  var ipInput = document.getElementById(prefix + 'Ip');
  var noteInput = document.getElementById(prefix + 'Note');
  return {
    prefix: prefix,
    ipInput: ipInput,
    from: ipInput ? ipInput.value.trim() : '',
    note: noteInput ? noteInput.value.trim() : '',
    clear: function () {
      ipInput.value = '';
      noteInput.value = '';
    }
  };
}

// Adds the form's rules to a list and empties the form; a form whose rules all exist already
// keeps what was typed. Resolves with the ports applied.
function addFormRules(form, list, op) {
  var applying = addFirewallRules(list, op, form.from, form.note, pickerPorts(form.prefix));
  if (!applying) {
    toast('已存在相同规则');
    return Promise.resolve([]);
  }
  form.clear();
  return applying;
}

function wlAdd() {
  var form = ruleForm('wl');
  if (!form.from) {
    toast('请输入来源IP');
    return Promise.resolve();
  }
  if (!requireSsh()) return Promise.resolve();
  return addFormRules(form, 'whitelist', 'wl_add').then(function (applied) {
    if (applied.length) toast(form.from + ' → ' + portText(applied) + (form.note ? ' (' + form.note + ')' : ''));
  });
}

function wlAddInternal() {
  if (!requireSsh()) return Promise.resolve();
  var list = normalizeWhitelist(OPS.firewall.whitelist);
  var added = [];
  PRIVATE_RANGES.forEach(function (range) {
    if (!list.some(function (e) { return e.from === range; })) {
      var entry = { from: range, to: ALL_PORTS, note: '内网IP段' };
      list.push(entry);
      added.push(entry);
    }
  });
  OPS.firewall.whitelist = list;
  if (added.length) {
    saveWhitelist();
    refreshFirewallTables();
    redraw();
  }
  var type = getFwType();
  return Promise.all(PRIVATE_RANGES.map(function (range) {
    return fwExec(type, 'wl_add', { from: range }).then(function () { return null; }, function (e) {
      return { range: range, message: errorText(e) };
    });
  })).then(function (outcomes) {
    var failures = outcomes.filter(function (o) { return o; });
    var failedRanges = failures.map(function (f) { return f.range; });
    var kept = added.filter(function (a) { return failedRanges.indexOf(a.from) < 0; });
    if (failures.length) {
      OPS.firewall.whitelist = OPS.firewall.whitelist.filter(function (entry) {
        return added.indexOf(entry) < 0 || kept.indexOf(entry) >= 0;
      });
      if (kept.length !== added.length) {
        saveWhitelist();
        refreshFirewallTables();
        redraw();
      }
      toastError('失败: ' + failures[0].message);
    }
    toast('已添加内网IP段: ' + kept.length + ' 条');
  });
}

function wlRemove(key) {
  if (!requireSsh()) return Promise.resolve();
  var cut = key.indexOf('|');
  var from = cut < 0 ? key : key.slice(0, cut);
  var to = cut < 0 ? '' : key.slice(cut + 1);
  var list = normalizeWhitelist(OPS.firewall.whitelist);
  var target = list.filter(function (e) { return e.from === from && e.to === to; });
  if (target.some(function (e) { return e.protected; })) {
    toast('系统默认规则不可删除');
    return Promise.resolve();
  }
  var rule = ruleOperation('wl_del', from, to);
  return fwExec(getFwType(), rule.op, rule.params).then(function () {
    OPS.firewall.whitelist = normalizeWhitelist(OPS.firewall.whitelist).filter(function (e) {
      return !(e.from === from && e.to === to);
    });
    saveWhitelist();
    refreshFirewallTables();
    redraw();
    toast('已删除: ' + from + ' → ' + to);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

ACTIONS.wlAdd = function () { wlAdd(); };
ACTIONS.wlAddInternal = function () { wlAddInternal(); };
ACTIONS.wlRemove = function (el) { wlRemove(el.dataset.key); };

// ---------------------------------------------------------------------------------------
// Firewall blacklist

var publicIp = '';

function ipv4Number(text) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  var n = 0;
  for (var i = 1; i <= 4; i++) {
    var part = Number(m[i]);
    if (part > 255) return null;
    n = n * 256 + part;
  }
  return n;
}

// An IPv4 address or CIDR block as {first, last}, or null.
function ipv4Block(text) {
  var parts = String(text).split('/');
  if (parts.length > 2) return null;
  var base = ipv4Number(parts[0]);
  var bits = parts.length === 2 ? (/^\d{1,2}$/.test(parts[1]) ? Number(parts[1]) : -1) : 32;
  if (base === null || bits < 0 || bits > 32) return null;
  var size = Math.pow(2, 32 - bits);
  var first = Math.floor(base / size) * size;
  return { first: first, last: first + size - 1 };
}

function blocksOverlap(a, b) {
  return a.first <= b.last && b.first <= a.last;
}

function publicIpKnown(ip) {
  return !!ip && ip !== 'unknown';
}

// Why a block address needs care: 'self' (it holds the page's own public address: refused),
// 'private' (a private or loopback range: asks for a second click), or ''.
function blockGuard(address, ownIp) {
  var block = ipv4Block(address);
  if (publicIpKnown(ownIp)) {
    var own = ipv4Block(ownIp);
    if (block && own ? blocksOverlap(block, own) : address === ownIp || address.indexOf(ownIp + '/') === 0) {
      return 'self';
    }
  }
  if (address === 'localhost') return 'private';
  if (block) {
    var ranges = PRIVATE_RANGES.concat(['127.0.0.0/8']);
    if (ranges.some(function (r) { return blocksOverlap(block, ipv4Block(r)); })) return 'private';
  }
  return '';
}

function openBlacklistModal() {
  var overlay = openModal('fwBlacklistModal', {
    title: '🚫 IP黑名单管理',
    width: 620,
    body:
      '<div class="ops-notice" id="blNotice">🌐 当前网络公网IP: <b class="mono" id="blPublicIp">检测中...</b>' +
      '<span class="ops-notice-small">（黑名单中不能包含此IP）</span></div>' +
      '<div class="ops-add-row">' +
      '<label>封禁IP:</label><input class="f-input" id="blIp" style="width:150px" ' +
      'placeholder="IP或CIDR，如 1.2.3.4">' +
      '<label>目标端口:</label>' + pickerHtml('bl') +
      '<label>备注:</label><input class="f-input" id="blNote" style="width:100px" placeholder="恶意扫描">' +
      '<button class="btn btn-danger btn-sm" data-action="blAdd">添加并封禁</button></div>' +
      searchHtml('fwBlTable') +
      '<div class="ops-table-wrap"><table class="ops-table" id="fwBlTable"><thead><tr>' +
      '<th>封禁 IP/IP段</th><th>目标端口</th><th>备注</th><th style="width:60px">操作</th>' +
      '</tr></thead><tbody></tbody></table></div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshFirewallTables();
  var shown = function (ip) {
    var target = document.getElementById('blPublicIp');
    if (!target) return;
    var known = publicIpKnown(ip);
    target.textContent = known ? ip : '获取失败';
    document.getElementById('blNotice').classList.toggle('failed', !known);
  };
  hostInvoke('ops_public_ip', {}).then(function (reply) {
    publicIp = reply && reply.ip ? String(reply.ip) : '';
    shown(publicIp);
  }, function () { shown(''); });
  return overlay;
}

function blAdd() {
  var form = ruleForm('bl');
  var ipInput = form.ipInput;
  var from = form.from;
  if (!from) {
    toast('请输入要封禁的IP');
    return Promise.resolve();
  }
  if (!requireSsh()) return Promise.resolve();
  var guard = blockGuard(from, publicIp);
  if (guard === 'self') {
    toast('❌ 不能添加自己的公网IP: ' + publicIp);
    return Promise.resolve();
  }
  if (guard === 'private') {
    toast('⚠️ 这是内网地址，确定要封禁吗？如果确定请再次点击添加');
    if (!ipInput.__confirmed) {
      ipInput.__confirmed = true;
      clearTimeout(ipInput.__confirmTimer);
      ipInput.__confirmTimer = setTimeout(function () { ipInput.__confirmed = false; }, OPS_TIMING.confirm);
      return Promise.resolve();
    }
    ipInput.__confirmed = false;
  }
  return addFormRules(form, 'blacklist', 'bl_add').then(function (applied) {
    if (applied.length) toast('已封禁: ' + from + ' → ' + portText(applied));
  });
}

function blRemove(index) {
  if (!requireSsh()) return Promise.resolve();
  var list = normalizeBlacklist(OPS.firewall.blacklist);
  if (index < 0 || index >= list.length) return Promise.resolve();
  var entry = list[index];
  var to = entry.to || ALL_PORTS;
  var rule = ruleOperation('bl_del', entry.from, to);
  return fwExec(getFwType(), rule.op, rule.params).then(function () {
    OPS.firewall.blacklist = normalizeBlacklist(OPS.firewall.blacklist).filter(function (e) {
      return !(e.from === entry.from && (e.to || ALL_PORTS) === to);
    });
    refreshFirewallTables();
    redraw();
    toast('已解除封禁: ' + entry.from);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

ACTIONS.blAdd = function () { blAdd(); };
ACTIONS.blRemove = function (el) { blRemove(Number(el.dataset.index)); };

// ---------------------------------------------------------------------------------------
// Attack log

var attackLogLines = 20;

function thousands(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// One log line as markup: the line escaped, addresses, ports and protocols highlighted.
function attackLogRow(line) {
  var html = esc(line)
    .replace(/SRC=(\d{1,3}(?:\.\d{1,3}){3})/g, 'SRC=<b class="log-src">$1</b>')
    .replace(/DPT=(\d+)/g, 'DPT=<b class="log-dpt">$1</b>')
    .replace(/PROTO=([A-Z]+)/g, 'PROTO=<span class="log-proto">$1</span>');
  return '<div class="log-row">' + html + '</div>';
}

function openAttackLogModal() {
  if (!requireSsh()) return;
  var source = getFwType() === 'firewalld' ? 'journalctl -u firewalld' : '/var/log/ufw.log';
  var options = [20, 50, 100, 200].map(function (n) {
    return '<option value="' + n + '"' + (n === attackLogLines ? ' selected' : '') + '>' + n + '</option>';
  }).join('');
  var overlay = openModal('attackLogModal', {
    title: '🛡️ 保护受击次数 — ' + source,
    width: 780,
    body:
      '<div class="ops-add-row"><span class="log-total">🔥 累计拦截: ' + thousands(attackTotal) + ' 次</span>' +
      '<span class="ops-spacer"></span><label>显示最近</label>' +
      '<select class="f-input" id="attackLogCount" data-action="attackLogCount" data-event="change">' +
      options + '</select><label>条</label>' +
      '<button class="btn btn-sm" data-action="refreshAttackLog">刷新</button></div>' +
      '<div class="log-box" id="attackLogBox"></div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshAttackLog();
  return overlay;
}

function refreshAttackLog() {
  var box = document.getElementById('attackLogBox');
  if (!box) return Promise.resolve();
  box.innerHTML = '<div class="log-wait">⏳ 加载中...</div>';
  return fwExec(getFwType(), 'attack_log', { n: attackLogLines }).then(function (reply) {
    var out = String(reply.stdout || '');
    if (!out.trim()) {
      box.innerHTML = '<div class="log-none">最近无拦截记录</div>';
      return;
    }
    box.innerHTML = out.split('\n').filter(function (l) { return l !== ''; }).map(attackLogRow).join('');
  }, function (e) {
    box.innerHTML = '<div class="log-failed"></div>';
    box.firstChild.textContent = '加载失败: ' + errorText(e);
  });
}

ACTIONS.attackLogCount = function (el) {
  attackLogLines = Number(el.value) || 20;
  refreshAttackLog();
};
ACTIONS.refreshAttackLog = function () { refreshAttackLog(); };

// ---------------------------------------------------------------------------------------
// Proxy frame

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

ACTIONS.doSmartDetect = function () { doSmartDetect(); };
ACTIONS.doInstall = function () { doInstall('openresty'); };
ACTIONS.confirmReinstall = function () { confirmReinstall(); };
ACTIONS.applyProxyConfig = function () { applyProxyConfig(); };
ACTIONS.syncProxyConfig = function () { syncProxyConfig(); };
ACTIONS.selectPort = function (el) { selectPort(Number(el.dataset.port)); };
ACTIONS.refreshListeningPorts = function () { refreshListeningPorts(); };
ACTIONS.openPxWhitelist = function () { openPxWhitelistModal(); };
ACTIONS.openPxBlacklist = function () { openPxBlacklistModal(); };
ACTIONS.openPxRateLimit = function () { openPxRateLimitModal(); };
ACTIONS.openPxBlockLog = function () { openPxBlockLogModal(); };

function selectPort(port) {
  OPS._selPort = OPS._selPort === port ? undefined : port;
  OPS.proxy.ports = OPS._selPort ? [OPS._selPort] : [];
  redraw();
}

function refreshListeningPorts() {
  if (!requireSsh()) return Promise.resolve();
  return hostInvoke('ops_listening_ports', {}).then(function (reply) {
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
  return hostInvoke('ops_server_detect', {}).then(function (reply) {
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

ACTIONS.closeInstall = function () { closeInstallProgress(); };

function pollInstallStatus(engineType) {
  stopInstallPolling();
  var run = installRun;
  installTimer = setTimeout(function () {
    installTimer = null;
    hostInvoke('ops_install_status', {}).then(function (reply) {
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
  return hostInvoke('ops_install_engine', { engine_type: type }).then(function (reply) {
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
  return hostInvoke('ops_reinstall_engine', {}).then(function (reply) {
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
  return hostInvoke('ops_proxy_sync', {}).then(function (reply) {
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
  return hostInvoke('ops_proxy_config_apply', { ports: OPS.proxy.ports }).then(function (reply) {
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
  return hostInvoke('ops_proxy_wl_add', { ip: ip, location: getSelectedLocation('wl') }).then(function (reply) {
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
    return hostInvoke('ops_proxy_wl_add', { ip: range, location: location }).then(function (reply) {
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
  return hostInvoke('ops_proxy_wl_remove', { ip: ip, location: location || '*' }).then(function (reply) {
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
  return hostInvoke('ops_proxy_bl_add', { ip: ip, note: note, location: location }).then(function (reply) {
    takeProxyList('blacklist', reply);
    input.value = '';
    noteInput.value = '';
    toast('已封禁: ' + ip + (location !== '*' ? ' → ' + location : ''));
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxBlRemove(ip, location) {
  return hostInvoke('ops_proxy_bl_remove', { ip: ip, location: location || '*' }).then(function (reply) {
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
  return hostInvoke('ops_proxy_rl_add', {
    location: location, rate: rate, burst: burst, ip_scope: scope, target_ip: target
  }).then(function (reply) {
    takeProxyList('rules', reply);
    toast('已添加: ' + location + ' (' + rate + ' r/s)');
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

function pxRlRemove(path, scope, target) {
  return hostInvoke('ops_proxy_rl_remove', {
    location: path, ip_scope: scope || '', target_ip: target || ''
  }).then(function (reply) {
    takeProxyList('rules', reply);
    toast('已移除: ' + path);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

ACTIONS.pxWlAdd = function () { pxWlAdd(); };
ACTIONS.pxWlAddInternal = function () { pxWlAddInternal(); };
ACTIONS.pxWlRemove = function (el) { pxWlRemove(el.dataset.ip, el.dataset.loc); };
ACTIONS.pxBlAdd = function () { pxBlAdd(); };
ACTIONS.pxBlRemove = function (el) { pxBlRemove(el.dataset.ip, el.dataset.loc); };
ACTIONS.pxRlAdd = function () { pxRlAdd(); };
ACTIONS.pxRlRemove = function (el) { pxRlRemove(el.dataset.path, el.dataset.scope, el.dataset.target); };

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
  return hostInvoke('ops_exec_cmd', { op: 'proxy_block_log', args: {} }).then(function (reply) {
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

ACTIONS.refreshProxyBlockLog = function () { refreshProxyBlockLog(); };

// ---------------------------------------------------------------------------------------
// Start-up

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
