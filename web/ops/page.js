// The protection page's state and the functions every section shares: toasts, dialogs,
// row actions and the connection checks. The page holds display state only; every server
// action is an "ops_" command.
'use strict';


var OPS = {
  sshProfiles: [],
  sshCurIdx: -1,
  sshConnectedIdx: -1,
  // The server the program is connected to ({host, port, user}), whichever window connected
  // it; null while it is not connected.
  liveServer: null,
  _selPort: undefined,
  _connecting: false,
  _fwInstalling: false,
  firewall: {
    fwType: undefined,
    error: '',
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
// An action that returns a promise (it waits on the program) shows its button busy until the
// promise settles: disabled, with a spinner, so a second click cannot send it again.
var ACTIONS = {};

function runAction(handler, node, event) {
  if (node.classList.contains('busy')) return;
  var outcome = handler(node, event);
  if (!outcome || typeof outcome.then !== 'function' || node.tagName !== 'BUTTON') return;
  var wasDisabled = node.disabled;
  node.disabled = true;
  node.classList.add('busy');
  var done = function () {
    node.classList.remove('busy');
    node.disabled = wasDisabled;
  };
  outcome.then(done, done);
}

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
        runAction(handler, node, event);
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

// A red message that stays until the user closes it, for an outcome he must act on.
function showAlert(title, detail) {
  closeModal('opsAlert');
  var box = document.createElement('div');
  box.id = 'opsAlert';
  box.className = 'ops-alert';
  box.innerHTML = '<div class="ops-alert-head"><span class="ops-alert-title"></span>' +
    '<button class="ops-close" title="关闭" data-action="closeAlert">✕</button></div>' +
    '<pre class="ops-alert-text"></pre>';
  box.querySelector('.ops-alert-title').textContent = title;
  box.querySelector('.ops-alert-text').textContent = detail;
  document.body.appendChild(box);
  wire(box);
  return box;
}

ACTIONS.closeAlert = function () { return closeModal('opsAlert'); };

// A whole-number field (port, rate, burst): the number when the text is one from 1 to max,
// else null. The host checks again and words its refusal alike.
function wholeNumber(text, max) {
  var value = String(text);
  if (!/^[0-9]+$/.test(value)) return null;
  var n = Number(value);
  return n >= 1 && n <= max ? n : null;
}

function numberFault(field, max, value) {
  return field + '必须是 1 到 ' + max + ' 之间的整数: ' + value;
}

function isConnected() {
  return OPS.sshConnectedIdx >= 0 && OPS.sshConnectedIdx === OPS.sshCurIdx;
}

// The port of a profile as a number (22 when empty or not a port).
function profilePort(p) {
  return wholeNumber(p && p.port ? p.port : '22', 65535) || 22;
}

// Whether the profile names the server the program is connected to.
function profileIsServer(p, server) {
  return !!p && !!server && (p.host || '') === server.host && profilePort(p) === server.port &&
    (p.user || 'root') === server.user;
}

// "user@host:port" of the connected server, or the name of the profile that names it.
function liveServerName() {
  var server = OPS.liveServer;
  if (!server) return '';
  var named = OPS.sshProfiles.filter(function (p) { return profileIsServer(p, server); })[0];
  return named ? profileDisplayName(named) : server.user + '@' + server.host + ':' + server.port;
}

// A command for the server: it names the chosen profile's server, so that the program refuses
// it when another server is connected.
function serverInvoke(cmd, args) {
  var p = curProfile();
  var target = { host: p.host, port: profilePort(p), user: p.user, name: p.name };
  return hostInvoke(cmd, Object.assign({}, args || {}, { ssh_target: target }));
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

function has(reply, key) {
  return !!reply && typeof reply === 'object' && Object.prototype.hasOwnProperty.call(reply, key);
}

function toInt(value) {
  var n = parseInt(value, 10);
  return isNaN(n) ? 0 : n;
}
