// The firewall blacklist dialog and the attack log.
'use strict';

// ---------------------------------------------------------------------------------------
// Firewall blacklist

var publicIp = '';
// Where the SSH session comes from as the server sees it: {ip, port}; ip empty until known.
var sshSource = { ip: '', port: 0 };
var sshSourceLoad = null;

// Asks the host once a connection; the blacklist dialog starts it, an add waits for it.
function loadSshSource() {
  if (!isConnected()) return Promise.resolve(sshSource);
  if (!sshSourceLoad) {
    sshSourceLoad = serverInvoke('ops_ssh_source', {}).then(function (reply) {
      sshSource = { ip: reply && reply.ip ? String(reply.ip) : '', port: toInt(reply && reply.ssh_port) };
      return sshSource;
    }, function () {
      sshSourceLoad = null;
      return sshSource;
    });
  }
  return sshSourceLoad;
}

function forgetSshSource() {
  sshSource = { ip: '', port: 0 };
  sshSourceLoad = null;
}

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
// 'private' (a private or loopback range: asks for a second click), or ''. The SSH session's
// own address is checked apart (cutsSession), since it does not depend on a lookup.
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

// Whether the target ports (a picker selection) hold the port: all ports, the port itself, a
// list or a range holding it.
function portsHold(ports, port) {
  return ports.some(function (target) {
    if (target === ALL_PORTS) return true;
    return String(target).replace(/\/(tcp|udp)$/, '').split(',').some(function (item) {
      var ends = item.split(':');
      var first = toInt(ends[0]);
      var last = ends.length === 2 ? toInt(ends[1]) : first;
      return first <= port && port <= last;
    });
  });
}

// Whether a deny of the address for these ports would cut off the SSH session (a first hint:
// the host decides again).
function cutsSession(address, ports) {
  if (!sshSource.ip || !portsHold(ports, sshSource.port)) return false;
  var block = ipv4Block(address);
  var own = ipv4Block(sshSource.ip);
  return block && own ? blocksOverlap(block, own)
    : address === sshSource.ip || address.indexOf(sshSource.ip + '/') === 0;
}

function openBlacklistModal() {
  var overlay = openModal('fwBlacklistModal', {
    title: '🚫 IP黑名单管理',
    width: 620,
    body:
      '<div class="ops-notice" id="blNotice">🌐 当前网络公网IP: <b class="mono" id="blPublicIp">检测中...</b>' +
      '<span class="ops-notice-small">（黑名单中不能包含此IP）</span>' +
      '<div>🔐 当前 SSH 来源地址: <b class="mono" id="blSshSource">检测中...</b>' +
      '<span class="ops-notice-small">（不能封禁其 SSH 端口）</span></div></div>' +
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
  loadSshSource().then(function (source) {
    var target = document.getElementById('blSshSource');
    if (target) target.textContent = source.ip ? source.ip + ' → 端口 ' + source.port : '未知';
  });
  return overlay;
}

function blAdd() {
  var form = ruleForm('bl');
  if (!form.from) {
    toast('请输入要封禁的IP');
    return Promise.resolve();
  }
  if (!requireSsh()) return Promise.resolve();
  return loadSshSource().then(function () { return blockChecked(form); });
}

function blockChecked(form) {
  var ipInput = form.ipInput;
  var from = form.from;
  if (cutsSession(from, pickerPorts('bl'))) {
    toast('❌ 该规则会阻断当前 SSH 连接的来源地址 ' + sshSource.ip + '，已拒绝');
    return Promise.resolve();
  }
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

ACTIONS.blAdd = function () { return blAdd(); };
ACTIONS.blRemove = function (el) { return blRemove(Number(el.dataset.index)); };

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
ACTIONS.refreshAttackLog = function () { return refreshAttackLog(); };
